#include "binding/pointers/record_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <unordered_set>
#include <vector>

#include "platform/address_space.h"

namespace hostcaps::binding {
namespace {

using platform::ForwardingAddressSpace;
using platform::ScopedAddressSpace;

// The native address space, with a count of what was asked of it and a
// limit on the reservations it grants.
class CountingAddressSpace : public ForwardingAddressSpace {
public:
    void* Reserve(std::size_t bytes) override {
        reserveSizes.push_back(bytes);
        if (bytes > largestGranted || reserved.size() >= reservationsGranted) return nullptr;
        void* base = ForwardingAddressSpace::Reserve(bytes);
        if (base) reserved.push_back(base);
        return base;
    }
    bool Commit(void* start, std::size_t bytes) override {
        if (failCommits) return false;
        committedBytes += bytes;
        return ForwardingAddressSpace::Commit(start, bytes);
    }
    void Release(void* start, std::size_t bytes) override {
        releases[reinterpret_cast<std::uintptr_t>(start)] = bytes;
        ForwardingAddressSpace::Release(start, bytes);
    }

    std::size_t largestGranted = static_cast<std::size_t>(-1);
    std::size_t reservationsGranted = static_cast<std::size_t>(-1);
    bool failCommits = false;
    std::vector<std::size_t> reserveSizes;
    std::vector<void*> reserved;
    std::size_t committedBytes = 0;
    std::map<std::uintptr_t, std::size_t> releases;  // start -> bytes, the latest of each start
};

constexpr std::size_t kBlock = RecordArena::kBlockBytes;
constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Sizes {
    std::size_t slot;     // as asked
    std::size_t rounded;  // as handed out
};

// The record sizes the module uses, and the extremes.
const Sizes kSizes[] = {{1, 16}, {16, 16}, {24, 32}, {564, 576}, {2072, 2080}, {4096, 4096}};

TEST(RecordArena, SlotsAreZeroedAlignedWithinOnePageAndNeverRepeat) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    for (const Sizes& size : kSizes) {
        RecordArena arena(size.slot, RecordArena::Layout{kBlock, 2, false});
        EXPECT_EQ(arena.SlotBytes(), size.rounded);
        const std::size_t page = arena.PageBytes();
        std::unordered_set<std::uintptr_t> seen;
        std::vector<void*> live;
        std::mt19937 random(static_cast<unsigned>(size.slot));
        // Until both ranges are used up: every slot once, in any order of
        // frees.
        for (;;) {
            void* slot = arena.Allocate();
            if (!slot) break;
            const auto address = reinterpret_cast<std::uintptr_t>(slot);
            ASSERT_TRUE(seen.insert(address).second) << "slot handed out twice, size " << size.slot;
            ASSERT_EQ(address % 16, 0u);
            ASSERT_EQ(address / page, (address + arena.SlotBytes() - 1) / page) << "slot spans two pages";
            const auto* bytes = static_cast<const unsigned char*>(slot);
            for (std::size_t i = 0; i < arena.SlotBytes(); i += 7) ASSERT_EQ(bytes[i], 0) << i;
            std::memset(slot, 0xA5, arena.SlotBytes());
            live.push_back(slot);
            if (random() % 3 != 0) {
                const std::size_t victim = random() % live.size();
                arena.Free(live[victim]);
                live[victim] = live.back();
                live.pop_back();
            }
        }
        EXPECT_EQ(seen.size(), arena.SlotsReserved()) << size.slot;
        EXPECT_EQ(arena.SlotsReserved(), 2 * (kBlock / page) * (page / size.rounded)) << size.slot;
        EXPECT_EQ(arena.SlotsInUse(), live.size());
        for (void* slot : live) arena.Free(slot);
        EXPECT_EQ(arena.SlotsInUse(), 0u);
    }
}

TEST(RecordArena, PagesAndBlocksGoBackOnceEverySlotOfThemWasHandedOutAndFreed) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    RecordArena arena(576, RecordArena::Layout{2 * kBlock, 1, false});
    const std::size_t page = arena.PageBytes();
    const std::size_t perPage = page / 576;
    std::vector<void*> slots;
    for (std::size_t i = 0; i < perPage + 1; ++i) slots.push_back(arena.Allocate());
    const auto firstPage = reinterpret_cast<std::uintptr_t>(slots[0]) / page * page;
    // The first page's slots, freed in turn: released at the last one only.
    for (std::size_t i = 0; i + 1 < perPage; ++i) arena.Free(slots[i]);
    EXPECT_EQ(space.releases.count(firstPage), 0u);
    arena.Free(slots[perPage - 1]);
    ASSERT_EQ(space.releases.count(firstPage), 1u);
    EXPECT_EQ(space.releases[firstPage], page);
    // The second page is not past: freeing its only slot keeps it.
    arena.Free(slots[perPage]);
    EXPECT_EQ(space.releases.count(firstPage + page), 0u);
    // A whole block: released when its last slot goes, even if its pages went
    // before; the block that is not past is kept.
    std::vector<void*> more;
    for (;;) {
        void* slot = arena.Allocate();
        ASSERT_NE(slot, nullptr);
        more.push_back(slot);
        const auto address = reinterpret_cast<std::uintptr_t>(slot);
        if (address / kBlock != firstPage / kBlock) break;  // the first slot of the next block
    }
    const void* keeper = more.back();
    more.pop_back();
    for (void* slot : more) arena.Free(slot);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(space.reserved.at(0));
    const std::uintptr_t blockEnd = (firstPage / kBlock + 1) * kBlock;
    ASSERT_EQ(space.releases.count(base), 1u);
    EXPECT_EQ(space.releases[base], blockEnd - base);
    EXPECT_EQ(space.releases.count(reinterpret_cast<std::uintptr_t>(keeper) / page * page), 0u);
}

TEST(RecordArena, AdjacentPagesGoBackTogether) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    const std::size_t page = space.PageBytes();
    RecordArena arena(page, RecordArena::Layout{2 * kBlock, 1, false, 16 * page});  // one slot a page
    std::vector<void*> slots;
    for (int i = 0; i < 43; ++i) slots.push_back(arena.Allocate());
    const auto first = reinterpret_cast<std::uintptr_t>(slots[0]);
    auto calls = [&] {
        std::vector<std::pair<std::size_t, std::size_t>> out;  // (first page, pages), by page
        for (const auto& [start, bytes] : space.releases) out.emplace_back((start - first) / page, bytes / page);
        return out;
    };
    using Calls = std::vector<std::pair<std::size_t, std::size_t>>;
    for (int i = 0; i < 40; ++i) arena.Free(slots[static_cast<std::size_t>(i)]);
    EXPECT_EQ(calls(), (Calls{{0, 16}, {16, 16}}));  // 32..39 wait for more
    arena.Free(slots[40]);
    EXPECT_EQ(calls(), (Calls{{0, 16}, {16, 16}}));
    arena.Free(slots[42]);  // not next to the run: the run goes, this one waits
    EXPECT_EQ(calls(), (Calls{{0, 16}, {16, 16}, {32, 9}}));
}

TEST(RecordArena, CommitsAheadInSteps) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    RecordArena arena(16, RecordArena::Layout{kBlock, 1, false});
    arena.Allocate();
    EXPECT_EQ(space.committedBytes, std::size_t{64} << 10);
    for (int i = 0; i < 4095; ++i) arena.Allocate();  // 64 KiB of 16-byte slots
    EXPECT_EQ(space.committedBytes, std::size_t{64} << 10);
    arena.Allocate();
    EXPECT_EQ(space.committedBytes, std::size_t{128} << 10);
}

TEST(RecordArena, WithoutReuseTheLastRangeEndsInNull) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    RecordArena arena(4096, RecordArena::Layout{kBlock, 0, false});
    space.reservationsGranted = 1;
    std::size_t made = 0;
    while (void* slot = arena.Allocate()) {
        arena.Free(slot);
        ++made;
    }
    EXPECT_EQ(made, kBlock / arena.PageBytes());
    EXPECT_EQ(arena.Allocate(), nullptr);  // and stays so
    // Once the address space grants more, the arena goes on with a new range.
    space.reservationsGranted = 2;
    EXPECT_NE(arena.Allocate(), nullptr);
}

TEST(RecordArena, EachRangeIsTwiceTheOneBeforeUpToTheLayoutsLimit) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    RecordArena arena(4096, RecordArena::Layout{kBlock, 0, false, 0, 4 * kBlock});
    const std::size_t slots = 7 * kBlock / space.PageBytes();  // 1 + 2 + 4 blocks' worth
    for (std::size_t i = 0; i < slots + 1; ++i) ASSERT_NE(arena.Allocate(), nullptr) << i;
    EXPECT_EQ(space.reserveSizes, (std::vector<std::size_t>{kBlock, 2 * kBlock, 4 * kBlock, 4 * kBlock}));
    // A refused size is tried smaller: the rest of the last range, then one
    // slot more.
    space.largestGranted = kBlock;
    space.reserveSizes.clear();
    for (std::size_t i = 0; i < 4 * kBlock / space.PageBytes(); ++i) ASSERT_NE(arena.Allocate(), nullptr) << i;
    EXPECT_EQ(space.reserveSizes, (std::vector<std::size_t>{4 * kBlock, 2 * kBlock, kBlock}));
}

TEST(RecordArena, SmallerRangesAreTriedWhenTheLayoutsSizeIsRefused) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    space.largestGranted = 5 * kMiB;
    RecordArena arena(16, RecordArena::Layout{24 * kMiB, 0, false});
    ASSERT_NE(arena.Allocate(), nullptr);
    EXPECT_EQ(space.reserveSizes, (std::vector<std::size_t>{24 * kMiB, 12 * kMiB, 6 * kMiB, 4 * kMiB}));
    space.largestGranted = 0;
    space.reserveSizes.clear();
    RecordArena none(16, RecordArena::Layout{5 * kMiB, 0, false});
    EXPECT_EQ(none.Allocate(), nullptr);
    EXPECT_EQ(space.reserveSizes, (std::vector<std::size_t>{6 * kMiB, 4 * kMiB, 2 * kMiB}));
}

TEST(RecordArena, AFailedCommitMakesNothing) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    RecordArena arena(576, RecordArena::Layout{kBlock, 1, true});
    space.failCommits = true;
    EXPECT_EQ(arena.Allocate(), nullptr);
    EXPECT_EQ(arena.SlotsInUse(), 0u);
    space.failCommits = false;
    void* first = arena.Allocate();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first), reinterpret_cast<std::uintptr_t>(space.reserved.at(0)));
}

// Reuse: after the last range, the slot freed longest ago; a freed slot
// stays out of use for N - L - 1 allocations (L: slots in use after it was
// freed), checked against a model of the arena over a random run.
TEST(RecordArena, ReuseHandsOutTheSlotFreedLongestAgo) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    RecordArena arena(576, RecordArena::Layout{kBlock, 1, true});
    std::mt19937 random(7);
    std::vector<void*> live;
    std::deque<void*> freedOrder;
    std::map<void*, std::size_t> freedAt;  // allocation count when freed
    std::map<void*, std::size_t> quarantine;
    std::size_t allocations = 0;
    std::size_t reuses = 0;
    std::size_t slots = 0;
    for (int step = 0; step < 40000; ++step) {
        const bool allocate = live.empty() || random() % 100 < 52;
        if (allocate) {
            void* slot = arena.Allocate();
            if (!slot) {
                ASSERT_EQ(live.size(), arena.SlotsReserved());  // only when every slot is in use
                continue;
            }
            ++allocations;
            slots = arena.SlotsReserved();
            if (freedAt.count(slot)) {
                ++reuses;
                ASSERT_EQ(slot, freedOrder.front()) << "not the slot freed longest ago";
                freedOrder.pop_front();
                ASSERT_GE(allocations - freedAt[slot], quarantine[slot]) << "handed out again too soon";
                freedAt.erase(slot);
            }
            ASSERT_EQ(*static_cast<unsigned char*>(slot), 0);
            std::memset(slot, 0x5A, arena.SlotBytes());
            live.push_back(slot);
        } else {
            const std::size_t victim = random() % live.size();
            void* slot = live[victim];
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
            arena.Free(slot);
            freedOrder.push_back(slot);
            freedAt[slot] = allocations;
            quarantine[slot] = arena.SlotsReserved() - live.size() - 1;
        }
    }
    EXPECT_GT(reuses, 1000u);
    EXPECT_EQ(slots, (kBlock / arena.PageBytes()) * (arena.PageBytes() / 576));
}

TEST(RecordArena, CellsHoldTheirRecordAtEachGeneration) {
    struct Case {
        std::size_t slot, cell, generations;
    };
    const Case cases[] = {{1, 256, 16},    {16, 256, 16},     {24, 256, 15},
                          {564, 1360, 50}, {2072, 4096, 127}, {4096, 4096, 1}};
    for (const Case& c : cases) {
        const RecordArena::Cells cells = RecordArena::CellsFor(c.slot, 4096);
        EXPECT_EQ(cells.bytes, c.cell) << c.slot;
        EXPECT_EQ(cells.generations, c.generations) << c.slot;
    }
}

// A model of the records alive: each filled with a pattern of its own that
// must be intact when it is freed (so no two live records overlap), and the
// allocation count at which each address was freed.
struct Model {
    struct Live {
        void* slot;
        unsigned char pattern;
    };
    std::vector<Live> live;
    std::map<std::uintptr_t, std::uint64_t> freedAt;
    std::uint64_t allocations = 0;
    std::size_t mostLive = 0;
    std::size_t reissued = 0;

    // Checks a new slot; returns the allocations since its address was freed
    // (or none).
    std::uint64_t Take(RecordArena& arena, void* slot) {
        const auto address = reinterpret_cast<std::uintptr_t>(slot);
        const auto* bytes = static_cast<const unsigned char*>(slot);
        for (std::size_t i = 0; i < arena.SlotBytes(); i += 5) EXPECT_EQ(bytes[i], 0) << i;
        EXPECT_EQ(address % 16, 0u);
        const std::size_t page = arena.PageBytes();
        EXPECT_EQ(address / page, (address + arena.SlotBytes() - 1) / page) << "record spans two pages";
        ++allocations;
        const auto pattern = static_cast<unsigned char>(allocations % 251 + 1);
        std::memset(slot, pattern, arena.SlotBytes());
        live.push_back(Live{slot, pattern});
        mostLive = std::max(mostLive, live.size());
        const auto freed = freedAt.find(address);
        if (freed == freedAt.end()) return ~std::uint64_t{0};
        ++reissued;
        const std::uint64_t since = allocations - 1 - freed->second;
        freedAt.erase(freed);
        return since;
    }

    void Free(RecordArena& arena, std::size_t index) {
        const Live record = live[index];
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
        const auto* bytes = static_cast<const unsigned char*>(record.slot);
        for (std::size_t i = 0; i < arena.SlotBytes(); ++i)
            ASSERT_EQ(bytes[i], record.pattern) << "overwritten at " << i;
        arena.Free(record.slot);
        freedAt[reinterpret_cast<std::uintptr_t>(record.slot)] = allocations;
    }
};

// With quarantine: a freed address comes back only after the quarantine's
// allocations, records never overlap, and the cells stay within twice the
// records alive at once plus one wait, over ranges as they are needed.
TEST(RecordArena, QuarantineKeepsAFreedAddressOutForItsAllocations) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    for (const Sizes& size : kSizes) {
        const std::size_t quarantine = 3000;
        RecordArena arena(size.slot, RecordArena::Layout{kBlock, 0, false, 0, 0, quarantine});
        EXPECT_EQ(arena.Wait(), (quarantine + arena.Generations() - 1) / arena.Generations());
        Model model;
        std::mt19937 random(static_cast<unsigned>(size.slot));
        for (int step = 0; step < 100000; ++step) {
            // Phases of growth and of shrinking, so that freed cells wait
            // while new ones are made.
            const bool growing = (step / 400) % 2 == 0;
            const bool allocate = model.live.empty() || random() % 100 < (growing ? 60u : 40u);
            if (allocate) {
                void* slot = arena.Allocate();
                ASSERT_NE(slot, nullptr);
                const std::uint64_t since = model.Take(arena, slot);
                ASSERT_GE(since, quarantine) << "handed out again too soon, size " << size.slot;
            } else {
                model.Free(arena, random() % model.live.size());
                if (HasFatalFailure()) return;
            }
            ASSERT_LE(arena.CellsMade(), 2 * model.mostLive + arena.Wait() + 1) << size.slot;
        }
        EXPECT_GT(model.reissued, 100u) << size.slot;
        EXPECT_EQ(arena.SlotsInUse(), model.live.size());
        while (!model.live.empty()) model.Free(arena, 0);
    }
}

// Early reuse: once the one range is used up, the cell freed longest ago,
// before its wait is over; a freed address still stays out of use for
// N - L - 1 allocations (L: slots in use after it was freed).
TEST(RecordArena, EarlyReuseHandsOutTheCellFreedLongestAgo) {
    CountingAddressSpace space;
    ScopedAddressSpace scoped(space);
    RecordArena arena(576, RecordArena::Layout{kBlock, 1, true, 0, 0, RecordArena::kQuarantine});
    Model model;
    std::map<std::uintptr_t, std::size_t> quarantine;
    std::deque<std::uintptr_t> freedCells;
    std::size_t reused = 0;
    std::mt19937 random(11);
    for (int step = 0; step < 60000; ++step) {
        if (model.live.empty() || random() % 100 < 52) {
            void* slot = arena.Allocate();
            if (!slot) {
                ASSERT_EQ(model.live.size(), arena.SlotsReserved());  // only when every cell is in use
                continue;
            }
            const auto address = reinterpret_cast<std::uintptr_t>(slot);
            const std::uintptr_t cell = address - address % arena.PageBytes() % arena.CellBytes();
            if (std::find(freedCells.begin(), freedCells.end(), cell) != freedCells.end()) {
                ASSERT_EQ(arena.CellsMade(), arena.SlotsReserved()) << "reused before the range was used up";
                ASSERT_EQ(cell, freedCells.front()) << "not the cell freed longest ago";
                freedCells.pop_front();
                ++reused;
            }
            const std::uint64_t since = model.Take(arena, slot);
            if (since != ~std::uint64_t{0}) {
                ASSERT_GE(since, quarantine[address]) << "handed out again too soon";
            }
        } else {
            const std::size_t victim = random() % model.live.size();
            const auto address = reinterpret_cast<std::uintptr_t>(model.live[victim].slot);
            model.Free(arena, victim);
            if (HasFatalFailure()) return;
            freedCells.push_back(address - address % arena.PageBytes() % arena.CellBytes());
            quarantine[address] = arena.SlotsReserved() - model.live.size() - 1;
        }
    }
    EXPECT_GT(reused, 1000u);
    EXPECT_EQ(arena.SlotsReserved(), (kBlock / arena.PageBytes()) * (arena.PageBytes() / arena.CellBytes()));
}

// The default layout with one record alive at a time, for many more records
// than its quarantine: one range, the same few cells over and over, each
// address back only after the quarantine, and the pages go back.
TEST(RecordArena, OneRecordAtATimeStaysInItsFirstRange) {
    for (const std::size_t slotBytes : {std::size_t{16}, std::size_t{564}, std::size_t{2072}}) {
        CountingAddressSpace space;
        ScopedAddressSpace scoped(space);
        RecordArena::Layout layout = RecordArena::DefaultLayout(slotBytes);
        layout.maxRanges = 0;
        layout.reuseOldest = false;
        RecordArena arena(slotBytes, layout);
        void* first = arena.Allocate();
        ASSERT_NE(first, nullptr);
        arena.Free(first);
        std::uint64_t firstBack = 0;
        const std::uint64_t records = RecordArena::kQuarantine + 2 * arena.Wait() + 10;
        for (std::uint64_t made = 1; made < records; ++made) {
            void* slot = arena.Allocate();
            ASSERT_NE(slot, nullptr);
            if (slot == first && firstBack == 0) firstBack = made;
            arena.Free(slot);
        }
        EXPECT_GE(firstBack, RecordArena::kQuarantine) << slotBytes;
        EXPECT_EQ(space.reserved.size(), 1u) << slotBytes;
        EXPECT_LE(arena.CellsMade(), arena.Wait() + 2) << slotBytes;
        EXPECT_LE(arena.CellsMade() * arena.CellBytes(), std::size_t{34} << 20) << slotBytes;
        EXPECT_EQ(arena.SlotsInUse(), 0u);
    }
}

TEST(RecordArena, DefaultLayoutForThisBuild) {
    const RecordArena::Layout layout = RecordArena::DefaultLayout(576);
    EXPECT_EQ(layout.quarantine, RecordArena::kQuarantine);
    EXPECT_GE(RecordArena::kQuarantine, 1000000u);
    if (sizeof(void*) == 8) {
        EXPECT_EQ(layout.rangeBytes, std::size_t{64} << 20);
        EXPECT_EQ(layout.growToBytes, std::size_t{64} << 30);
        EXPECT_EQ(layout.maxRanges, 0u);
        EXPECT_FALSE(layout.reuseOldest);
    } else {
        EXPECT_TRUE(layout.reuseOldest);
        EXPECT_EQ(layout.maxRanges, 1u);
        RecordArena arena(576, layout);
        ASSERT_NE(arena.Allocate(), nullptr);
        EXPECT_GE(arena.SlotsReserved(), arena.Wait() + RecordArena::kNarrowLive);
    }
}

}  // namespace
}  // namespace hostcaps::binding
