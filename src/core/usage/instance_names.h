// Process instance names over the list of processes a system gives
// (platform/process_table.h): "name", "name#<k>", "name_<pid>" and "_<pid>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace hostcaps::usage {

using platform::ProcessEntry;
using platform::ProcessTable;

// Instance names are UTF-8 as the process-time seam writes them
// (platform/process_time.h): a surrogate of U+DC80..U+DCFF stands for the
// byte it escapes (a name's bytes that are not UTF-8), any other unpaired one
// for U+FFFD.

// Whether a process name (the system's bytes) answers to the wanted name:
// the same bytes, whatever their length (Linux's kernel threads have names
// longer than the limit of a process's own); with a limit (the table's
// NameLimit(), 0 for none), a name the system cut to limit bytes also
// answers to a longer wanted name that starts with it, and, when cut inside
// a character, to the name as a decoder gives it back with replacement
// characters for the cut bytes.
bool NameMatches(std::string_view processName, std::string_view wanted, std::size_t limit);

// A PDH instance name, read once, and the process it stands for at the
// moment it is resolved:
//   "_<pid>"      exactly that process, when it runs, whatever its name;
//   "name_<pid>"  exactly that process, when it runs and its name matches;
//   "name#<k>"    the k+1-th running process of that name in order of pid;
//   "name"        the first running process of that name in order of pid.
// An instance with a suffix that does not resolve is also tried as a name of
// its own, unless the part before the suffix already fills the name limit
// (or is empty: "_<pid>" is a pid or nothing). The processes are read in
// order of pid only as far as the answer needs.
class InstanceName {
public:
    // limit: the table's NameLimit().
    InstanceName(std::string_view instance, std::size_t limit);

    // The process the name stands for now in the table. pids: room for the
    // pids of the table, kept by the caller so that a resolution allocates
    // nothing once it has room enough.
    // named: only processes whose name the table's cheap look gives
    // (PeekName) answer to a name, as the package's lookup has them.
    bool Resolve(ProcessTable& table, ProcessEntry* out, std::vector<int>* pids, bool named = false) const;

    const std::string& Text() const { return text_; }
    // "_<pid>": the process of that pid, whatever its name.
    bool IsPid() const { return hasPid_ && pidBase_.empty; }

    // A wanted name as a process name is compared with it (NameMatches).
    struct Wanted {
        Wanted() = default;
        Wanted(std::string_view wanted, std::size_t limit);
        bool Matches(std::string_view processName) const;
        std::string bytes;               // the name's bytes
        std::string kept;                // the bytes before trailing replacement characters
        bool endsInReplacement = false;  // in U+FFFD, which stand for the bytes of a cut character
        bool empty = false;
        std::size_t limit = 0;    // the table's NameLimit()
        bool fillsLimit = false;  // limit bytes or more: only those take part
    };

    // Room for a name's cheap look: Linux's kernel threads have names longer
    // than a process's own (64 bytes and the newline).
    static constexpr std::size_t kPeekCapacity = 80;

private:
    // Process pid when it runs and its name answers to wanted.
    static bool Read(ProcessTable& table, int pid, const Wanted& wanted, ProcessEntry* out, bool named);

    std::string text_;
    bool hasPid_ = false;
    int pid_ = 0;
    Wanted pidBase_;
    bool hasNumber_ = false;
    long long number_ = 0;
    Wanted numberBase_;
    Wanted whole_;
};

// InstanceName(instance, table.NameLimit()).Resolve(table, out, ...).
bool ResolveInstance(ProcessTable& table, std::string_view instance, ProcessEntry* out);

// The process an instance name stands for now as the package looks it up
// (CPUUsage.pid, --watch): only processes whose name the cheap look gives
// answer to a name ("_<pid>" is its process whatever it shows). *name: that
// name, *named whether there was one (for "_<pid>" there may be none).
bool LookUpInstance(ProcessTable& table, std::string_view instance, ProcessEntry* out, std::string* name, bool* named);

}  // namespace hostcaps::usage
