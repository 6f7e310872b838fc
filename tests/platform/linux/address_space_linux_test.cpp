#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/address_space.h"
#include "support/emulation.h"

namespace hostcaps::platform {
namespace {

constexpr std::size_t kSpan = std::size_t{2} << 20;

// The protection /proc/self/maps shows for the page at address ("rw-p",
// "---p"), or "" when nothing is mapped there.
std::string Protection(const void* address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::string perms;
        in >> std::hex >> start >> dash >> end >> perms;
        if (a >= start && a < end) return perms;
    }
    return "";
}

bool Resident(const void* page) {
    unsigned char state = 0;
    return mincore(const_cast<void*>(page), 1, &state) == 0 && (state & 1) != 0;
}

// A reservation of three spans, starting at a span boundary.
struct Reservation {
    Reservation() {
        raw = static_cast<char*>(NativeAddressSpace().Reserve(4 * kSpan));
        base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + kSpan - 1) / kSpan * kSpan);
    }
    ~Reservation() { NativeAddressSpace().Free(raw, 4 * kSpan); }
    char* raw;
    char* base;
};

TEST(LinuxAddressSpace, ReservedPagesAreInaccessibleAndTakeNoMemory) {
    AddressSpaceServices& space = NativeAddressSpace();
    EXPECT_EQ(space.PageBytes(), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    Reservation r;
    ASSERT_NE(r.raw, nullptr);
    EXPECT_EQ(Protection(r.base), "---p");
    EXPECT_FALSE(Resident(r.base));
}

TEST(LinuxAddressSpace, CommitGivesZeroedWritablePagesAndReleaseTakesTheMemory) {
    AddressSpaceServices& space = NativeAddressSpace();
    const std::size_t page = space.PageBytes();
    Reservation r;
    ASSERT_TRUE(space.Commit(r.base, 2 * kSpan));
    EXPECT_EQ(Protection(r.base), "rw-p");
    EXPECT_EQ(Protection(r.base + 2 * kSpan), "---p");  // the rest stays reserved
    EXPECT_EQ(r.base[0], 0);
    std::memset(r.base, 0x11, 2 * kSpan);
    EXPECT_TRUE(Resident(r.base + page));

    // One page inside a span: the memory goes, the mapping stays writable
    // (no split of the mapping per page).
    space.Release(r.base + page, page);
    EXPECT_FALSE(Resident(r.base + page));
    EXPECT_TRUE(Resident(r.base));
    EXPECT_EQ(Protection(r.base + page), "rw-p");

    // A whole span and a page on each side: the span is inaccessible again,
    // the pages beside it lose their memory only.
    space.Release(r.base + kSpan - page, kSpan + 2 * page);
    EXPECT_EQ(Protection(r.base + kSpan), "---p");
    EXPECT_EQ(Protection(r.base + 2 * kSpan - page), "---p");
    EXPECT_EQ(Protection(r.base + kSpan - page), "rw-p");
    EXPECT_FALSE(Resident(r.base + kSpan - page));
    EXPECT_FALSE(Resident(r.base + kSpan));

    // Committed again, released pages read zero.
    ASSERT_TRUE(space.Commit(r.base, 2 * kSpan));
    EXPECT_EQ(r.base[page], 0);
    EXPECT_EQ(r.base[kSpan + page], 0);
    EXPECT_EQ(r.base[0], 0x11);
}

TEST(LinuxAddressSpace, ReleasedAddressesStayReservedAndFreeEndsTheReservation) {
    HOSTCAPS_SKIP_UNDER_EMULATOR("it maps over a held range where MAP_FIXED_NOREPLACE must refuse");
    AddressSpaceServices& space = NativeAddressSpace();
    char* raw = static_cast<char*>(space.Reserve(4 * kSpan));
    ASSERT_NE(raw, nullptr);
    ASSERT_TRUE(space.Commit(raw, 4 * kSpan));
    space.Release(raw, 4 * kSpan);
    EXPECT_NE(Protection(raw + kSpan), "");
    // A mapping asked for exactly there is refused while the range is held.
    void* there = mmap(raw + kSpan, kSpan, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ(there, MAP_FAILED);
    space.Free(raw, 4 * kSpan);
    EXPECT_EQ(Protection(raw + kSpan), "");
}

TEST(LinuxAddressSpace, ARefusedReservationIsNull) {
    EXPECT_EQ(NativeAddressSpace().Reserve(static_cast<std::size_t>(1) << 62), nullptr);
}

}  // namespace
}  // namespace hostcaps::platform
