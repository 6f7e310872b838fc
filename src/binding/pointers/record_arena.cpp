#include "binding/pointers/record_arena.h"

#include <algorithm>
#include <cstring>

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

std::size_t RoundUp(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

RecordArena::Layout RecordArena::DefaultLayout(std::size_t slotBytes) {
    if constexpr (sizeof(void*) >= 8) {
        // A 64 GiB range holds 10^8 records of the largest type, and the
        // address space of a 64-bit process (128 TiB on x86-64 Linux) holds
        // two thousand of them: it outlasts any run of new_ calls. The first
        // ranges are small, so that a process with a limit on its address
        // space (RLIMIT_AS) keeps it for its other uses.
        return Layout{std::size_t{64} << 20, 0, false, kReleaseBatchBytes, std::size_t{64} << 30};
    } else {
        const std::size_t page = platform::AddressSpace().PageBytes();
        const std::size_t perPage = page / RoundUp(slotBytes, kSlotAlignment);
        const std::size_t pages = (kNarrowSlots + perPage - 1) / perPage;
        return Layout{RoundUp(pages * page, kBlockBytes), 1, true, kReleaseBatchBytes};
    }
}

RecordArena::RecordArena(std::size_t slotBytes, Layout layout)
    : slotBytes_(RoundUp(slotBytes, kSlotAlignment)),
      pageBytes_(platform::AddressSpace().PageBytes()),
      slotsPerPage_(pageBytes_ / slotBytes_),
      layout_(layout) {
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
    const std::size_t end = offset + slotBytes_;
    if (end > range.committed) {
        const std::size_t upTo = std::min(RoundUp(end, std::max(kCommitBytes, pageBytes_)), range.bytes);
        if (!platform::AddressSpace().Commit(range.base + range.committed, upTo - range.committed)) return nullptr;
        range.committed = upTo;
    }
    // A slot never spans two pages: when the next one would not fit, it
    // starts the next page. So a page is past once next reaches its end.
    range.next = end;
    const std::size_t inPage = end % pageBytes_;
    if (inPage != 0 && pageBytes_ - inPage < slotBytes_) range.next = end - inPage + pageBytes_;
    return range.base + offset;
}

void* RecordArena::ReuseOldest() {
    if (freed_.empty()) return nullptr;
    void* slot = freed_.front();
    const auto address = reinterpret_cast<std::uintptr_t>(slot);
    // Every page is past now, so a page without slots in use was released
    // (or waits to be: that goes first).
    if (pageCounts_.count(address / pageBytes_) == 0) {
        const std::uintptr_t page = address / pageBytes_ * pageBytes_;
        if (page >= pendingStart_ && page < pendingEnd_) FlushPending();
        if (!platform::AddressSpace().Commit(reinterpret_cast<void*>(page), pageBytes_)) return nullptr;
    }
    freed_.pop_front();
    return slot;
}

void* RecordArena::Allocate() {
    void* slot = Bump();
    if (!slot && layout_.reuseOldest && exhausted_) slot = ReuseOldest();
    if (!slot) return nullptr;
    Count(reinterpret_cast<std::uintptr_t>(slot));
    ++inUse_;
    HOSTCAPS_UNPOISON(slot, slotBytes_);
    std::memset(slot, 0, slotBytes_);
    return slot;
}

void RecordArena::Free(void* slot) {
    HOSTCAPS_POISON(slot, slotBytes_);
    --inUse_;
    Uncount(reinterpret_cast<std::uintptr_t>(slot));
    if (layout_.reuseOldest) freed_.push_back(slot);
}

const RecordArena::Range* RecordArena::RangeOf(std::uintptr_t address) const {
    for (auto range = ranges_.rbegin(); range != ranges_.rend(); ++range) {  // the newest first
        const auto base = reinterpret_cast<std::uintptr_t>(range->base);
        if (address >= base && address - base < range->bytes) return &*range;
    }
    return nullptr;
}

void RecordArena::Count(std::uintptr_t slot) {
    ++pageCounts_[slot / pageBytes_];
    ++blockCounts_[slot / kBlockBytes];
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
    if (range.base != pendingRange_ || start != pendingEnd_) {
        FlushPending();
        pendingRange_ = range.base;
        pendingStart_ = start;
    }
    pendingEnd_ = start + pageBytes_;
    if (pendingEnd_ - pendingStart_ >= layout_.releaseBatchBytes) FlushPending();
}

void RecordArena::FlushPending() {
    if (pendingStart_ < pendingEnd_)
        platform::AddressSpace().Release(reinterpret_cast<void*>(pendingStart_), pendingEnd_ - pendingStart_);
    pendingRange_ = nullptr;
    pendingStart_ = pendingEnd_ = 0;
}

}  // namespace hostcaps::binding
