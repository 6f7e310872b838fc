// Processes as the /proc file system shows them: the list of processes with
// their names, the PDH-style instance names over that list, and the
// processor-time clock of one bound process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"

namespace hostcaps::platform::proc {

constexpr const char* kProcRoot = "/proc";

// The kernel keeps at most this many bytes of a process name.
constexpr std::size_t kNameLimit = 15;

// The fields of a /proc/<pid>/stat line that are used here. name points into
// the parsed text.
struct StatFields {
    int pid = 0;
    const char* name = nullptr;
    std::size_t nameLength = 0;
    char state = 0;
    std::uint64_t utime = 0;      // clock ticks
    std::uint64_t stime = 0;      // clock ticks
    std::uint64_t startTime = 0;  // clock ticks after boot
};

// Parses the text of a stat file. The name is everything between the first
// "(" and the last ")", as the kernel writes it. False for malformed text.
bool ParseStat(const char* text, std::size_t length, StatFields* out);

// A process that has not exited: zombies and dead tasks are not running
// processes and are never bound.
inline bool IsRunningState(char state) { return state != 'Z' && state != 'X' && state != 0; }

struct ProcessEntry {
    int pid = 0;
    std::string name;  // the bytes of the stat file's name, as /proc/<pid>/comm gives them
    std::uint64_t startTime = 0;
};

// The running processes under root, in order of pid.
std::vector<ProcessEntry> ListProcesses(const std::string& root);

// The process with that pid when it runs.
bool ReadProcess(const std::string& root, int pid, ProcessEntry* out);

// Whether a process name (the kernel's bytes) answers to the wanted name,
// whose UTF-16 is the bytes as BytesToWide decodes them (bytes that are not
// UTF-8 as U+DC80..U+DCFF): the same bytes, whatever their length (kernel
// threads have names longer than kNameLimit); a name the kernel cut to
// kNameLimit bytes also answers to a longer wanted name that starts with it,
// and, when cut inside a character, to the name as a decoder gives it back
// with replacement characters for the cut bytes.
bool NameMatches(std::string_view processName, std::u16string_view wanted);

// Finds the process of a PDH instance name:
//   "name_<pid>"  exactly that process, when it runs and its name matches;
//   "name#<k>"    the k+1-th running process of that name in order of pid;
//   "name"        the first running process of that name in order of pid.
// An instance with a suffix that does not resolve is also tried as a name of
// its own, unless the part before the suffix already fills kNameLimit bytes.
bool ResolveInstance(const std::string& root, std::u16string_view instance, ProcessEntry* out);

// Processor time of one process, all threads, user and system, in 100 ns
// units. With the CPU-time clock the reading has nanosecond precision;
// without it (not permitted, or a tree that is not the live /proc) the
// kernel's tick counts from the stat file are used. The process is followed
// by an open descriptor (pidfd or its stat file), so a pid taken over by
// another process is never read as the bound one.
class ProcessClock {
public:
    ProcessClock() = default;
    ~ProcessClock();
    ProcessClock(const ProcessClock&) = delete;
    ProcessClock& operator=(const ProcessClock&) = delete;

    // Binds the process of entry under root. False when it has gone by now.
    bool Open(const std::string& root, const ProcessEntry& entry, bool useCpuClock);

    // The processor time so far; false when the bound process has exited.
    bool Read(std::int64_t* time100ns);

    void Close();
    bool IsOpen() const { return pid_ > 0; }
    bool UsesCpuClock() const { return haveClock_; }
    int Pid() const { return pid_; }

private:
    bool ReadStat(StatFields* fields, char* buffer, std::size_t capacity);

    int pid_ = 0;
    std::uint64_t startTime_ = 0;
    int statFd_ = -1;
    int pidFd_ = -1;
    bool haveClock_ = false;
    int clock_ = 0;  // clockid_t
};

// Clock ticks per second of the stat file's times.
std::int64_t TicksPerSecond();

}  // namespace hostcaps::platform::proc
