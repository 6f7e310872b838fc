// Memory for the records the module makes, at addresses that no later record
// takes. A pointer text names a record by its address, and the text of a
// freed record may still be held by Python code; if a later record could get
// the same address, that text would reach it (and delete_ through it would
// free another object's record). So the arena hands out each address once:
//
// - It takes slots one after another from ranges of address space reserved
//   for it (platform/address_space.h), which nothing else in the process can
//   map; each range is twice the size of the one before, up to a limit. A
//   freed slot is never handed out again.
// - Memory follows the records: pages are committed as slots are handed out,
//   and a page whose slots have all been handed out and freed goes back to
//   the system (adjacent pages together, in runs of up to 64 KiB), as does
//   each whole 2 MiB block (with its page table).
// - Where the address space is too small to reserve ranges for the life of
//   the process (a 32-bit process), a layout may end in reuse: after its last
//   range is used up, the arena hands out the slot freed longest ago. A slot
//   then stays out of use until every slot freed before it has been handed
//   out again: for at least N - L - 1 allocations after its release, where N
//   is the number of slots of the ranges and L the number of slots still in
//   use once it was freed.
//
// No Python here; not thread-safe (the binding calls it under the GIL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace hostcaps::binding {

class RecordArena {
public:
    struct Layout {
        std::size_t rangeBytes;  // the size of the first reservation (smaller ones are tried when it fails)
        std::size_t maxRanges;   // 0: as many as the address space gives
        bool reuseOldest;        // after the last range: hand out the slot freed longest ago
        // Pages to go back are gathered into runs of up to this many bytes of
        // adjacent pages, released in one call (0 or a page: each at once).
        std::size_t releaseBatchBytes = 0;
        // Each further reservation twice the size of the one before, up to
        // this size (0: all of rangeBytes), so that a process reserves about
        // as much address space as its records have used.
        std::size_t growToBytes = 0;
    };

    // The layout for records of the build's pointer width: on 64-bit, ranges
    // from 64 MiB doubling up to 64 GiB, without limit and without reuse; on
    // 32-bit, one range of at least kNarrowSlots slots, then reuse. Pages go
    // back in runs of 64 KiB.
    static Layout DefaultLayout(std::size_t slotBytes);
    static constexpr std::size_t kNarrowSlots = 65536;

    // slotBytes: at most a page; slots are aligned to 16 bytes.
    RecordArena(std::size_t slotBytes, Layout layout);
    ~RecordArena();  // ends the reservations
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // A zero-filled slot, or null when no address space or memory is left.
    void* Allocate();
    // slot: one Allocate returned and that is not yet freed.
    void Free(void* slot);

    std::size_t SlotBytes() const { return slotBytes_; }
    std::size_t SlotsInUse() const { return inUse_; }
    // The slots the ranges reserved so far hold.
    std::size_t SlotsReserved() const { return slotsReserved_; }

    // The page and block sizes the arena works in.
    std::size_t PageBytes() const { return pageBytes_; }
    static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;

private:
    struct Range {
        char* base;
        std::size_t bytes;
        std::size_t next;       // offset of the next slot to hand out
        std::size_t committed;  // bytes committed from the base
    };

    void* Bump();
    void* ReuseOldest();
    bool AddRange();
    const Range* RangeOf(std::uintptr_t address) const;
    void Count(std::uintptr_t slot);
    void Uncount(std::uintptr_t slot);
    void ReleasePage(const Range& range, std::uintptr_t start);
    void FlushPending();

    std::size_t slotBytes_;
    std::size_t pageBytes_;
    std::size_t slotsPerPage_;
    Layout layout_;
    std::vector<Range> ranges_;
    std::size_t inUse_ = 0;
    std::size_t slotsReserved_ = 0;
    std::size_t nextRangeBytes_;  // the size the next reservation tries first
    bool exhausted_ = false;      // no further range will be reserved
    // Slots in use per page and per block, by page and block number; entries
    // exist only while the count is above zero.
    std::unordered_map<std::uintptr_t, std::uint32_t> pageCounts_;
    std::unordered_map<std::uintptr_t, std::uint32_t> blockCounts_;
    std::deque<void*> freed_;  // oldest first; only with reuseOldest
    // Pages waiting to go back: [pendingStart_, pendingEnd_) of the range
    // at pendingRange_.
    const char* pendingRange_ = nullptr;
    std::uintptr_t pendingStart_ = 0;
    std::uintptr_t pendingEnd_ = 0;
};

}  // namespace hostcaps::binding
