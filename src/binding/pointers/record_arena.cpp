#include "binding/pointers/record_arena.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/address_space.h"

// Under AddressSanitizer a freed slot is poisoned, so that any access to it
// (which the live-record check should make impossible) is reported.
#if defined(__SANITIZE_ADDRESS__)
#define HOSTCAPS_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTCAPS_ARENA_ASAN 1
#endif
#endif
#if defined(HOSTCAPS_ARENA_ASAN)
#include <sanitizer/asan_interface.h>
#define HOSTCAPS_POISON(start, bytes) ASAN_POISON_MEMORY_REGION(start, bytes)
#define HOSTCAPS_UNPOISON(start, bytes) ASAN_UNPOISON_MEMORY_REGION(start, bytes)
#else
#define HOSTCAPS_POISON(start, bytes) ((void)(start), (void)(bytes))
#define HOSTCAPS_UNPOISON(start, bytes) ((void)(start), (void)(bytes))
#endif

namespace hostcaps::binding {

namespace {

constexpr std::size_t kSlotAlignment = 16;
constexpr std::size_t kCommitBytes = std::size_t{64} << 10;        // committed ahead at a time
constexpr std::size_t kReleaseBatchBytes = std::size_t{64} << 10;  // released together at most

constexpr std::size_t kSmallestCell = 256;
constexpr std::uint64_t kNever = ~std::uint64_t{0};

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

RecordArena::Cells RecordArena::CellsFor(std::size_t slotBytes, std::size_t pageBytes) {
    const std::size_t slot = RoundUp(slotBytes, kSlotAlignment);
    const std::size_t perPage = std::max<std::size_t>(1, pageBytes / std::max(2 * slot, kSmallestCell));
    const std::size_t cell = pageBytes / perPage / kSlotAlignment * kSlotAlignment;
    return Cells{cell, (cell - slot) / kSlotAlignment + 1};
}

RecordArena::Layout RecordArena::DefaultLayout(std::size_t slotBytes) {
    if constexpr (sizeof(void*) >= 8) {
        // A 64 GiB range holds 10^8 records of the largest type, and the
        // address space of a 64-bit process (128 TiB on x86-64 Linux) holds
        // two thousand of them: it outlasts any run of new_ calls. The first
        // ranges are small, so that a process with a limit on its address
        // space (RLIMIT_AS) keeps it for its other uses.
        // The quarantine of a type of which few records live at a time
        // takes 16 to 33 MiB of the first range.
        return Layout{std::size_t{64} << 20, 0, false, kReleaseBatchBytes, std::size_t{64} << 30, kQuarantine};
    } else {
        const std::size_t page = platform::AddressSpace().PageBytes();
        const Cells cells = CellsFor(slotBytes, page);
        const std::size_t perPage = page / cells.bytes;
        const std::size_t wait = (kQuarantine + cells.generations - 1) / cells.generations;
        const std::size_t pages = (wait + kNarrowLive + perPage - 1) / perPage;
        return Layout{RoundUp(pages * page, kBlockBytes), 1, true, kReleaseBatchBytes, 0, kQuarantine};
    }
}

RecordArena::RecordArena(std::size_t slotBytes, Layout layout)
    : slotBytes_(RoundUp(slotBytes, kSlotAlignment)),
      pageBytes_(platform::AddressSpace().PageBytes()),
      cellBytes_(layout.quarantine == 0 ? slotBytes_ : CellsFor(slotBytes, pageBytes_).bytes),
      generations_(layout.quarantine == 0 ? 1 : CellsFor(slotBytes, pageBytes_).generations),
      slotsPerPage_(pageBytes_ / cellBytes_),
      layout_(layout),
      wait_(layout.quarantine == 0 ? kNever : (layout.quarantine + generations_ - 1) / generations_) {
    layout_.rangeBytes = RoundUp(std::max(layout_.rangeBytes, kBlockBytes), kBlockBytes);
    layout_.growToBytes = RoundUp(std::max(layout_.growToBytes, layout_.rangeBytes), kBlockBytes);
    nextRangeBytes_ = layout_.rangeBytes;
}

RecordArena::~RecordArena() {
    for (const Range& range : ranges_) {
        HOSTCAPS_UNPOISON(range.base, range.bytes);
        platform::AddressSpace().Free(range.base, range.bytes);
    }
}

bool RecordArena::AddRange() {
    if (layout_.maxRanges != 0 && ranges_.size() >= layout_.maxRanges) {
        exhausted_ = true;
        return false;
    }
    ranges_.reserve(ranges_.size() + 1);  // may throw: before anything is reserved
    // The next size, else the largest smaller one the address space has.
    std::size_t bytes = nextRangeBytes_;
    for (;;) {
        if (void* base = platform::AddressSpace().Reserve(bytes)) {
            ranges_.push_back(Range{static_cast<char*>(base), bytes, 0, 0});
            slotsReserved_ += bytes / pageBytes_ * slotsPerPage_;
            nextRangeBytes_ = std::min(2 * nextRangeBytes_, layout_.growToBytes);
            return true;
        }
        if (bytes == kBlockBytes) return false;
        bytes = RoundUp(bytes / 2, kBlockBytes);
    }
}

void* RecordArena::Bump() {
    if (ranges_.empty() || ranges_.back().next >= ranges_.back().bytes) {
        if (!AddRange()) return nullptr;
    }
    Range& range = ranges_.back();
    const std::size_t offset = range.next;
    const std::size_t end = offset + cellBytes_;
    if (end > range.committed) {
        const std::size_t upTo = std::min(RoundUp(end, std::max(kCommitBytes, pageBytes_)), range.bytes);
        if (!platform::AddressSpace().Commit(range.base + range.committed, upTo - range.committed)) return nullptr;
        range.committed = upTo;
    }
    // A cell never spans two pages: when the next one would not fit, it
    // starts the next page. So a page is past once next reaches its end.
    range.next = end;
    const std::size_t inPage = end % pageBytes_;
    if (inPage != 0 && pageBytes_ - inPage < cellBytes_) range.next = end - inPage + pageBytes_;
    ++cellsMade_;
    return range.base + offset;
}

void* RecordArena::TakeFreed(bool early) {
    if (freed_.empty() || (!early && allocations_ - freed_.front().freedAt < wait_)) return nullptr;
    char* slot = freed_.front().next;
    const auto address = reinterpret_cast<std::uintptr_t>(slot);
    // A page whose cells are all free was released once it was past, unless
    // it still waits to be (it stays then) or the last commit here took it
    // ahead. When this commit goes on where that one ended (the line of
    // freed cells in address order, as one record at a time makes it), the
    // next 64 KiB are committed with it.
    const std::uintptr_t page = address / pageBytes_ * pageBytes_;
    if (pageCounts_.count(address / pageBytes_) == 0 && !Unpend(page) && (page < aheadStart_ || page >= aheadEnd_)) {
        const Range* range = RangeOf(address);
        const std::uintptr_t pastEnd =
            reinterpret_cast<std::uintptr_t>(range->base) + range->next / pageBytes_ * pageBytes_;
        if (page < pastEnd) {
            std::uintptr_t end = page + pageBytes_;
            if (page == aheadEnd_) end = std::max(end, std::min(page + std::max(kCommitBytes, pageBytes_), pastEnd));
            if (pendingStart_ < end && page < pendingEnd_) FlushPending();
            if (!platform::AddressSpace().Commit(reinterpret_cast<void*>(page), end - page)) return nullptr;
            aheadStart_ = page;
            aheadEnd_ = end;
        }
    }
    return slot;
}

void* RecordArena::Allocate() {
    try {
        void* slot = TakeFreed(false);
        bool fromLine = slot != nullptr;
        if (!slot) slot = Bump();
        if (!slot && layout_.reuseOldest && exhausted_) fromLine = (slot = TakeFreed(true)) != nullptr;
        if (!slot) return nullptr;
        // Counted before it leaves the line: without memory for the count
        // it stays there (a cell just bumped is then never handed out).
        Count(reinterpret_cast<std::uintptr_t>(slot));
        if (fromLine) freed_.pop_front();
        ++inUse_;
        ++allocations_;
        HOSTCAPS_UNPOISON(slot, slotBytes_);
        std::memset(slot, 0, slotBytes_);
        return slot;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void RecordArena::Free(void* slot) {
    HOSTCAPS_POISON(slot, slotBytes_);
    --inUse_;
    const auto address = reinterpret_cast<std::uintptr_t>(slot);
    Uncount(address);
    if (layout_.quarantine == 0 && !layout_.reuseOldest) return;
    // The next generation of the cell: the record one step further in it,
    // or at its start after the last step.
    const Range* range = RangeOf(address);
    const auto base = reinterpret_cast<std::uintptr_t>(range->base);
    const std::uintptr_t inPage = (address - base) % pageBytes_;
    const std::uintptr_t cell = address - inPage % cellBytes_;
    const std::uintptr_t generation = (address - cell) / kSlotAlignment;
    const std::uintptr_t next = cell + (generation + 1) % generations_ * kSlotAlignment;
    try {
        freed_.push_back(Freed{range->base + (next - base), allocations_});
    } catch (const std::bad_alloc&) {
        // No memory to queue it: the cell is never handed out again.
    }
}

const RecordArena::Range* RecordArena::RangeOf(std::uintptr_t address) const {
    for (auto range = ranges_.rbegin(); range != ranges_.rend(); ++range) {  // the newest first
        const auto base = reinterpret_cast<std::uintptr_t>(range->base);
        if (address >= base && address - base < range->bytes) return &*range;
    }
    return nullptr;
}

void RecordArena::Count(std::uintptr_t slot) {
    const auto page = pageCounts_.try_emplace(slot / pageBytes_, 0).first;
    if (layout_.quarantine == 0) {
        try {
            ++blockCounts_[slot / kBlockBytes];
        } catch (...) {
            if (page->second == 0) pageCounts_.erase(page);
            throw;
        }
    }
    ++page->second;
}

void RecordArena::Uncount(std::uintptr_t slot) {
    const Range* range = RangeOf(slot);
    const auto base = reinterpret_cast<std::uintptr_t>(range->base);
    // A page or block is released when its last slot in use is freed and no
    // slot of it will be handed out any more.
    const std::uintptr_t page = slot / pageBytes_;
    auto pageCount = pageCounts_.find(page);
    if (--pageCount->second == 0) {
        pageCounts_.erase(pageCount);
        const std::uintptr_t start = page * pageBytes_;
        if (start + pageBytes_ - base <= range->next) ReleasePage(*range, start);
    }
    // Blocks go back whole only where no cell of them is handed out again:
    // with quarantine their pages go back one by one (and their page
    // tables, 1/512 of the memory they map, stay).
    if (layout_.quarantine != 0) return;
    const std::uintptr_t block = slot / kBlockBytes;
    auto blockCount = blockCounts_.find(block);
    if (--blockCount->second == 0) {
        blockCounts_.erase(blockCount);
        const std::uintptr_t start = std::max(block * kBlockBytes, base);
        const std::uintptr_t end = std::min((block + 1) * kBlockBytes, base + range->bytes);
        if (end - base <= range->next) {
            FlushPending();
            platform::AddressSpace().Release(reinterpret_cast<void*>(start), end - start);
        }
    }
}

void RecordArena::ReleasePage(const Range& range, std::uintptr_t start) {
    if (start >= aheadStart_ && start < aheadEnd_) aheadStart_ = start + pageBytes_;  // no longer committed
    if (range.base != pendingRange_ || start != pendingEnd_) {
        FlushPending();
        pendingRange_ = range.base;
        pendingStart_ = start;
    }
    pendingEnd_ = start + pageBytes_;
    if (pendingEnd_ - pendingStart_ >= layout_.releaseBatchBytes) FlushPending();
}

bool RecordArena::Unpend(std::uintptr_t page) {
    if (page < pendingStart_ || page >= pendingEnd_) return false;
    const char* range = pendingRange_;
    const std::uintptr_t end = pendingEnd_;
    pendingEnd_ = page;
    if (page + pageBytes_ < end) {  // the pages before it go now, those after it wait on
        FlushPending();
        pendingRange_ = range;
        pendingStart_ = page + pageBytes_;
        pendingEnd_ = end;
    } else if (pendingStart_ == pendingEnd_) {
        FlushPending();
    }
    return true;
}

void RecordArena::FlushPending() {
    if (pendingStart_ < pendingEnd_)
        platform::AddressSpace().Release(reinterpret_cast<void*>(pendingStart_), pendingEnd_ - pendingStart_);
    pendingRange_ = nullptr;
    pendingStart_ = pendingEnd_ = 0;
}

}  // namespace hostcaps::binding
