// Process instance names over the list of processes /proc shows:
// "name", "name#<k>", "name_<pid>" and "_<pid>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/proc/proc_stat.h"

namespace hostcaps::platform::proc {

// Instance names are UTF-8 as the process-time seam writes them
// (platform/process_time.h): a surrogate of U+DC80..U+DCFF stands for the
// byte it escapes (a name's bytes that are not UTF-8), any other unpaired one
// for U+FFFD.

// Whether a process name (the kernel's bytes) answers to the wanted name:
// the same bytes, whatever their length (kernel
// threads have names longer than kNameLimit); a name the kernel cut to
// kNameLimit bytes also answers to a longer wanted name that starts with it,
// and, when cut inside a character, to the name as a decoder gives it back
// with replacement characters for the cut bytes.
bool NameMatches(std::string_view processName, std::string_view wanted);

// A PDH instance name, read once, and the process it stands for at the
// moment it is resolved:
//   "_<pid>"      exactly that process, when it runs, whatever its name;
//   "name_<pid>"  exactly that process, when it runs and its name matches;
//   "name#<k>"    the k+1-th running process of that name in order of pid;
//   "name"        the first running process of that name in order of pid.
// An instance with a suffix that does not resolve is also tried as a name of
// its own, unless the part before the suffix already fills kNameLimit bytes
// (or is empty: "_<pid>" is a pid or nothing). The processes are read in
// order of pid only as far as the answer needs.
class InstanceName {
public:
    explicit InstanceName(std::string_view instance);

    // The process the name stands for now under root. pids: room for the
    // pids of the tree, kept by the caller so that a resolution allocates
    // nothing once it has room enough.
    bool Resolve(const std::string& root, ProcessEntry* out, std::vector<int>* pids) const;

    const std::string& Text() const { return text_; }
    // "_<pid>": the process of that pid, whatever its name.
    bool IsPid() const { return hasPid_ && pidBase_.empty; }

    // A wanted name as a process name is compared with it (NameMatches).
    struct Wanted {
        Wanted() = default;
        explicit Wanted(std::string_view wanted);
        bool Matches(std::string_view processName) const;
        std::string bytes;               // the name's bytes
        std::string kept;                // the bytes before trailing replacement characters
        bool endsInReplacement = false;  // in U+FFFD, which stand for the bytes of a cut character
        bool empty = false;
        bool fillsLimit = false;  // kNameLimit bytes or more: only those take part
    };

private:
    // The tree's folder, open for the reads of one resolution.
    class ProcFolder {
    public:
        explicit ProcFolder(const std::string& root);
        ~ProcFolder();
        ProcFolder(const ProcFolder&) = delete;
        ProcFolder& operator=(const ProcFolder&) = delete;
        // Process pid when it runs and its name answers to wanted.
        bool Read(int pid, const Wanted& wanted, ProcessEntry* out) const;

    private:
        const std::string& root_;
        int fd_ = -1;
    };
    // Room for a comm file: a kernel thread's name may be longer than
    // kNameLimit (64 bytes and the newline).
    static constexpr std::size_t kCommCapacity = 80;

    std::string text_;
    bool hasPid_ = false;
    int pid_ = 0;
    Wanted pidBase_;
    bool hasNumber_ = false;
    long long number_ = 0;
    Wanted numberBase_;
    Wanted whole_;
};

// InstanceName(instance).Resolve(root, out, ...).
bool ResolveInstance(const std::string& root, std::string_view instance, ProcessEntry* out);

}  // namespace hostcaps::platform::proc
