// Memory for the records the module makes, at addresses that no record made
// soon after takes. A pointer text names a record by its address, and the
// text of a freed record may still be held by Python code; if a later record
// could get the same address, that text would reach it (and delete_ through
// it would free another object's record). So the arena keeps a freed address
// out of use for a long while, in bounded address space:
//
// - It takes cells one after another from ranges of address space reserved
//   for it (platform/address_space.h), which nothing else in the process can
//   map; each range is twice the size of the one before, up to a limit.
// - Quarantine: a cell is somewhat larger than its record, and the record
//   sits at one of G offsets in it (16 bytes apart), its generation. A freed
//   cell waits in line, oldest first, and is handed out again, at its next
//   generation, only once W = ceil(Q / G) further records of its type were
//   made; its address comes back after G such turns. So an address freed is
//   not handed out again before Q further records of its type were made
//   (Q = kQuarantine, 1048576, in the default layouts). A new cell is taken
//   only when no freed one has waited long enough, so the cells of a type
//   number at most twice the records alive at once, plus W + 1: 16 to 33 MiB of
//   address space for a type of which one record lives at a time, whatever
//   the number of records made and freed.
// - Memory follows the records: pages are committed as cells are handed out,
//   and a page whose cells have all been handed out and freed goes back to
//   the system (adjacent pages together, in runs of up to 64 KiB), as does
//   each whole 2 MiB block (with its page table) where no cell of it is
//   handed out again; a freed cell's page is committed again when the cell
//   is handed out again (with the next 64 KiB when the cells come back in
//   address order).
// - Where the address space is too small to reserve ranges at will (a 32-bit
//   process), the layout has one range and may end in early reuse: when every
//   cell of it is in use or waiting, the arena hands out the cell freed
//   longest ago before its wait is over. A freed address then still stays out
//   of use until every cell freed before it has been handed out again: for at
//   least N - L - 1 allocations after its release, where N is the number of
//   cells of the range and L the number still in use once it was freed.
// - A layout without quarantine (Q = 0) uses cells of the record's size and
//   never hands a freed one out again (unless it ends in reuse, as above).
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
        // A freed address is not handed out again before this many further
        // allocations (0: cells of the slot's size, never handed out again
        // unless reuseOldest ends the last range in reuse).
        std::size_t quarantine = 0;
    };

    // The layout for records of the build's pointer width, both with a
    // quarantine of kQuarantine allocations: on 64-bit, ranges from 64 MiB
    // doubling up to 64 GiB, without limit and without early reuse; on
    // 32-bit, one range of the cells the quarantine needs plus kNarrowLive
    // more, then early reuse. Pages go back in runs of 64 KiB.
    static Layout DefaultLayout(std::size_t slotBytes);
    static constexpr std::size_t kQuarantine = std::size_t{1} << 20;
    static constexpr std::size_t kNarrowLive = 16384;

    // The cell size and the number of generations for a slot of slotBytes
    // (rounded to 16) under a layout with quarantine: cells of at least 256
    // bytes and at least twice the slot, as many to a page as fit.
    struct Cells {
        std::size_t bytes;
        std::size_t generations;
    };
    static Cells CellsFor(std::size_t slotBytes, std::size_t pageBytes);

    // slotBytes: at most a page; slots are aligned to 16 bytes.
    RecordArena(std::size_t slotBytes, Layout layout);
    ~RecordArena();  // ends the reservations
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;

    // A zero-filled slot, or null when no address space or memory is left
    // (for the slot or for the arena's own books). Neither throws.
    void* Allocate();
    // slot: one Allocate returned and that is not yet freed.
    void Free(void* slot);

    std::size_t SlotBytes() const { return slotBytes_; }
    std::size_t SlotsInUse() const { return inUse_; }
    // The cells the ranges reserved so far hold, and the cells handed out at
    // least once.
    std::size_t SlotsReserved() const { return slotsReserved_; }
    std::size_t CellsMade() const { return cellsMade_; }
    // The spacing of the cells (SlotBytes() without quarantine), the
    // generations of a cell (1 without quarantine) and the allocations a
    // freed cell waits before it is handed out again.
    std::size_t CellBytes() const { return cellBytes_; }
    std::size_t Generations() const { return generations_; }
    std::size_t Wait() const { return wait_; }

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

    struct Freed {
        char* next;             // the address the cell is handed out at next
        std::uint64_t freedAt;  // allocations made when it was freed
    };

    void* Bump();
    // The cell at the head of the line, if it waited long enough (or early),
    // with its page committed; it stays in the line.
    void* TakeFreed(bool early);
    bool AddRange();
    const Range* RangeOf(std::uintptr_t address) const;
    void Count(std::uintptr_t slot);
    void Uncount(std::uintptr_t slot);
    void ReleasePage(const Range& range, std::uintptr_t start);
    void FlushPending();
    // Takes a page off the pages waiting to go back; false when it was not
    // among them.
    bool Unpend(std::uintptr_t page);

    std::size_t slotBytes_;
    std::size_t pageBytes_;
    std::size_t cellBytes_;
    std::size_t generations_;
    std::size_t slotsPerPage_;  // cells a page
    Layout layout_;
    std::uint64_t wait_;  // never reached without quarantine
    std::uint64_t allocations_ = 0;
    std::size_t cellsMade_ = 0;
    std::vector<Range> ranges_;
    std::size_t inUse_ = 0;
    std::size_t slotsReserved_ = 0;
    std::size_t nextRangeBytes_;  // the size the next reservation tries first
    bool exhausted_ = false;      // no further range will be reserved
    // Slots in use per page and per block, by page and block number; entries
    // exist only while the count is above zero.
    std::unordered_map<std::uintptr_t, std::uint32_t> pageCounts_;
    std::unordered_map<std::uintptr_t, std::uint32_t> blockCounts_;
    std::deque<Freed> freed_;  // oldest first; with quarantine or reuseOldest
    // Pages waiting to go back: [pendingStart_, pendingEnd_) of the range
    // at pendingRange_.
    const char* pendingRange_ = nullptr;
    std::uintptr_t pendingStart_ = 0;
    std::uintptr_t pendingEnd_ = 0;
    // Pages known to be committed without a cell in use: what the last
    // commit of a freed cell's page took ahead, less the pages released since.
    std::uintptr_t aheadStart_ = 0;
    std::uintptr_t aheadEnd_ = 0;
};

}  // namespace hostcaps::binding
