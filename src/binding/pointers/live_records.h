// Which addresses of a type the module may read, write or free: the records
// it allocated and has not freed, plus the process-wide snapshot record of
// the type, which may be read and written but never freed.
#pragma once

#include <unordered_set>

namespace hostcaps::binding {

class LiveRecords {
public:
    void SetProcessWide(const void* record) { processWide_ = record; }
    void Add(const void* record) { allocated_.insert(record); }
    // False when the record was not allocated here (or is already freed).
    bool Remove(const void* record) { return allocated_.erase(record) == 1; }

    bool IsAllocated(const void* record) const { return allocated_.count(record) == 1; }
    bool IsProcessWide(const void* record) const { return record != nullptr && record == processWide_; }
    bool IsLive(const void* record) const { return IsProcessWide(record) || IsAllocated(record); }

private:
    const void* processWide_ = nullptr;
    std::unordered_set<const void*> allocated_;
};

}  // namespace hostcaps::binding
