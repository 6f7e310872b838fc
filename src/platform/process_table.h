// The running processes as a system lists them, for the rules of instance
// names (core/usage/instance_names.h) to read: their pids in order, each
// one's name and start time, and the processor-time clock of one of them.
// A system that names and follows its process instances itself (Windows'
// performance counters) has no table; platform/process_time.h says which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hostcaps::platform {

// A running process: zombies and dead tasks are not.
struct ProcessEntry {
    int pid = 0;
    std::string name;             // the system's bytes of its name
    std::uint64_t startTime = 0;  // when it started, in the system's units
};

// The processor-time clock of one process, bound when it ran as an entry
// said; it never reads another process given the same pid later.
class BoundProcess {
public:
    virtual ~BoundProcess() = default;
    // The processor time so far (100 ns units); false once it has ended.
    virtual bool Read(std::int64_t* time100ns) = 0;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // The most bytes the system keeps of a process's own name; 0 for no
    // bound. A name cut to it answers to longer names that start with it.
    virtual std::size_t NameLimit() const = 0;

    // The pids of the processes listed (running or not), in order: pids is
    // cleared and filled. Throws std::bad_alloc when memory runs out.
    virtual void Pids(std::vector<int>* pids) = 0;

    // The process of that pid when it runs (out is left as it was when it
    // does not). out's room is reused.
    virtual bool Read(int pid, ProcessEntry* out) = 0;

    // A cheaper look at the name of process pid (which may not be running:
    // Read says), in buffer: false when it cannot be had this way.
    virtual bool PeekName(int pid, char* buffer, std::size_t capacity, std::string_view* name) = 0;

    // The clock of the process of entry; null when it has gone by now.
    virtual std::unique_ptr<BoundProcess> Bind(const ProcessEntry& entry) = 0;

    // The clock of the readings: monotonic, 100 ns units.
    virtual std::int64_t Now() = 0;
};

class ProcessTimes;

// The processes of a tree of the system's process files (Linux: a /proc
// tree), whose Table() lists them; null where the system names its process
// instances itself, or memory ran out.
std::unique_ptr<ProcessTimes> ProcessTimesAt(const std::string& root);

}  // namespace hostcaps::platform
