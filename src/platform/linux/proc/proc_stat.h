// Processes as the /proc file system shows them: the stat file's fields and
// the list of running processes with their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"
#include "platform/process_table.h"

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

// A running process: name holds the bytes of the stat file's name, as
// /proc/<pid>/comm gives them; the start time is in clock ticks after boot.
using ProcessEntry = platform::ProcessEntry;

// The pids of the process folders under root (running or not), in order:
// pids is cleared and filled.
void ListPids(const std::string& root, std::vector<int>* pids);

// The same of the folder open as folder, read from its start: the folder's
// position is its own (a descriptor of its own for each listing).
void ListPidsAt(int folder, std::vector<int>* pids);

// The running processes under root, in order of pid.
std::vector<ProcessEntry> ListProcesses(const std::string& root);

// The process with that pid when it runs (out is left as it was when it
// does not).
bool ReadProcess(const std::string& root, int pid, ProcessEntry* out);

// The name of process pid as its comm file under the open folder root gives
// it (without the newline), the cheap way to look at every process's name:
// false when it cannot be read. The process may be a zombie; its stat file
// says (ReadProcess).
bool ReadCommAt(int root, int pid, char* buffer, std::size_t capacity, std::string_view* name);

// Room for a stat file's text.
constexpr std::size_t kStatCapacity = 4096;

// Reads and parses root/<pid>/stat into fields (which point into buffer);
// false when it cannot be read, is malformed or is another pid's.
bool ReadStatFile(const std::string& root, int pid, StatFields* fields, char* buffer, std::size_t capacity);

}  // namespace hostcaps::platform::proc
