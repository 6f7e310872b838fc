// Address-space reservations on Linux. A reservation is a private anonymous
// PROT_NONE mapping: it takes no memory and counts against no commit limit,
// and the kernel places no other mapping inside it. Commit makes pages
// readable and writable (mprotect; the kernel backs them on first touch).
// Release returns the memory in two ways, so that the mapping does not split
// into one piece per released page: within a mapping that stays writable,
// madvise(MADV_DONTNEED) drops the pages; a whole 2 MiB-aligned span (the
// reach of one page table on x86-64) becomes a fresh PROT_NONE mapping
// instead, which also frees its page table.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/address_space.h"

namespace hostcaps::platform {

namespace {

constexpr std::uintptr_t kPageTableSpan = std::uintptr_t{2} << 20;

class LinuxAddressSpace final : public AddressSpaceServices {
public:
    std::size_t PageBytes() override { return PageSize(); }
    std::size_t ReserveUnitBytes() override { return PageSize(); }

    void* Reserve(std::size_t bytes) override {
        void* start = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return start == MAP_FAILED ? nullptr : start;
    }

    bool Commit(void* start, std::size_t bytes) override {
        if (mprotect(start, bytes, PROT_READ | PROT_WRITE) != 0) return false;
        // Back the pages now, in one call, instead of in one fault per page
        // (Linux 5.14 and later; before, they are backed as they are touched).
        madvise(start, bytes, MADV_POPULATE_WRITE);
        return true;
    }

    void Release(void* start, std::size_t bytes) override {
        const auto begin = reinterpret_cast<std::uintptr_t>(start);
        const std::uintptr_t end = begin + bytes;
        const std::uintptr_t spanBegin = (begin + kPageTableSpan - 1) & ~(kPageTableSpan - 1);
        const std::uintptr_t spanEnd = end & ~(kPageTableSpan - 1);
        if (spanBegin < spanEnd) {
            Drop(begin, spanBegin);
            // MAP_FIXED replaces the pages in place: the range never leaves
            // the process, so no other mapping can land in it meanwhile.
            void* again = mmap(reinterpret_cast<void*>(spanBegin), spanEnd - spanBegin, PROT_NONE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
            if (again == MAP_FAILED) Drop(spanBegin, spanEnd);
            Drop(spanEnd, end);
        } else {
            Drop(begin, end);
        }
    }

    void Free(void* start, std::size_t bytes) override { munmap(start, bytes); }

private:
    static std::size_t PageSize() {
        static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return page;
    }

    static void Drop(std::uintptr_t begin, std::uintptr_t end) {
        if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
};

}  // namespace

AddressSpaceServices& NativeAddressSpace() {
    static LinuxAddressSpace space;
    return space;
}

}  // namespace hostcaps::platform
