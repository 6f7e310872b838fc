#include "platform/linux/proc_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/wide.h"

namespace hostcaps::platform::proc {

namespace {

constexpr std::size_t kStatCapacity = 4096;

bool ParseUnsigned(const char*& p, const char* end, std::uint64_t* out) {
    if (p == end || *p < '0' || *p > '9') return false;
    std::uint64_t v = 0;
    while (p != end && *p >= '0' && *p <= '9') {
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
        ++p;
    }
    *out = v;
    return true;
}

// Skips one space-separated field (which may be signed).
bool SkipField(const char*& p, const char* end) {
    if (p == end || *p == ' ' || *p == '\n') return false;
    while (p != end && *p != ' ' && *p != '\n') ++p;
    return true;
}

bool SkipSpace(const char*& p, const char* end) {
    if (p == end || *p != ' ') return false;
    while (p != end && *p == ' ') ++p;
    return p != end;
}

// Reads a whole small file into buffer; the number of bytes, or -1.
ssize_t ReadSmallFile(const std::string& path, char* buffer, std::size_t capacity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t total = 0;
    while (total < capacity) {
        const ssize_t n = ::read(fd, buffer + total, capacity - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return -1;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<ssize_t>(total);
}

bool ReadStatFile(const std::string& root, int pid, StatFields* fields, char* buffer, std::size_t capacity) {
    const ssize_t n = ReadSmallFile(root + "/" + std::to_string(pid) + "/stat", buffer, capacity);
    return n > 0 && ParseStat(buffer, static_cast<std::size_t>(n), fields) && fields->pid == pid;
}

// A decimal number of at most INT_MAX, digits only.
bool ParseDecimal(std::u16string_view digits, long long limit, long long* out) {
    if (digits.empty()) return false;
    long long v = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
        if (v > limit) return false;
    }
    *out = v;
    return true;
}

// Length of text without an incomplete UTF-8 sequence at its end.
std::size_t CompleteUtf8Prefix(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(text[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        const std::size_t need = Utf8SequenceLength(b);
        return need > back ? n - back : n;
    }
    return n;
}

// Whether a wanted name has at least the kernel's kNameLimit bytes, so that
// only its first kNameLimit bytes take part in a match.
bool FillsNameLimit(std::u16string_view wanted) { return WideToBytes(wanted).size() >= kNameLimit; }

}  // namespace

bool ParseStat(const char* text, std::size_t length, StatFields* out) {
    if (!text || !out) return false;
    const char* end = text + length;
    const char* open = std::find(text, end, '(');
    if (open == end) return false;
    const char* close = nullptr;
    for (const char* p = end; p != open;) {
        --p;
        if (*p == ')') {
            close = p;
            break;
        }
    }
    if (!close) return false;
    StatFields f;
    const char* p = text;
    std::uint64_t pid = 0;
    if (!ParseUnsigned(p, open, &pid) || pid == 0 || pid > INT_MAX) return false;
    f.pid = static_cast<int>(pid);
    f.name = open + 1;
    f.nameLength = static_cast<std::size_t>(close - open - 1);
    p = close + 1;
    // Field 3 is the state; the times are fields 14, 15 and 22.
    if (!SkipSpace(p, end)) return false;
    f.state = *p;
    if (!SkipField(p, end)) return false;
    for (int field = 4; field <= 22; ++field) {
        if (!SkipSpace(p, end)) return false;
        if (field == 14 || field == 15 || field == 22) {
            std::uint64_t v = 0;
            if (!ParseUnsigned(p, end, &v)) return false;
            if (field == 14)
                f.utime = v;
            else if (field == 15)
                f.stime = v;
            else
                f.startTime = v;
            if (p != end && *p != ' ' && *p != '\n') return false;
        } else if (!SkipField(p, end)) {
            return false;
        }
    }
    *out = f;
    return true;
}

std::vector<ProcessEntry> ListProcesses(const std::string& root) {
    std::vector<ProcessEntry> out;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return out;
    char buffer[kStatCapacity];
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (*name < '1' || *name > '9') continue;
        long long pid = 0;
        bool digits = true;
        for (const char* c = name; *c; ++c) {
            if (*c < '0' || *c > '9' || pid > INT_MAX) {
                digits = false;
                break;
            }
            pid = pid * 10 + (*c - '0');
        }
        if (!digits || pid > INT_MAX) continue;
        StatFields f;
        if (!ReadStatFile(root, static_cast<int>(pid), &f, buffer, sizeof buffer)) continue;
        if (!IsRunningState(f.state)) continue;
        out.push_back(ProcessEntry{f.pid, std::string(f.name, f.nameLength), f.startTime});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return out;
}

bool ReadProcess(const std::string& root, int pid, ProcessEntry* out) {
    if (pid <= 0 || !out) return false;
    char buffer[kStatCapacity];
    StatFields f;
    if (!ReadStatFile(root, pid, &f, buffer, sizeof buffer) || !IsRunningState(f.state)) return false;
    *out = ProcessEntry{f.pid, std::string(f.name, f.nameLength), f.startTime};
    return true;
}

bool NameMatches(std::string_view processName, std::u16string_view wanted) {
    const std::string bytes = WideToBytes(wanted);
    // The whole name: also a kernel thread's, which may be longer than the
    // kNameLimit bytes the kernel keeps of a process's own name.
    if (processName == bytes) return true;
    // A name the kernel cut to kNameLimit bytes: a longer wanted name
    // matches on its first kNameLimit bytes.
    if (processName.size() != kNameLimit) return false;
    if (bytes.size() > kNameLimit && processName == std::string_view(bytes).substr(0, kNameLimit)) return true;
    // A name the kernel cut inside a character, as a decoder with
    // replacement gives it back: the whole characters, then one or more
    // replacement characters where the cut bytes were. (The decoding with
    // escapes gives the cut bytes back exactly: the match above.)
    const std::size_t whole = CompleteUtf8Prefix(processName);
    if (whole == processName.size()) return false;
    std::size_t keep = wanted.size();
    while (keep > 0 && wanted[keep - 1] == u'\uFFFD') --keep;
    if (keep == wanted.size()) return false;
    return WideToBytes(wanted.substr(0, keep)) == processName.substr(0, whole);
}

bool ResolveInstance(const std::string& root, std::u16string_view instance, ProcessEntry* out) {
    if (!out || instance.empty()) return false;

    // "name_<pid>": that process only. When the name before the suffix
    // already fills the kernel's kNameLimit bytes, no process name reaches
    // the suffix, so the instance cannot be a name of its own either: it
    // means that process or none, never another process of that name.
    const std::size_t underscore = instance.rfind(u'_');
    if (underscore != std::u16string_view::npos) {
        long long pid = 0;
        if (ParseDecimal(instance.substr(underscore + 1), INT_MAX, &pid)) {
            const std::u16string_view base = instance.substr(0, underscore);
            ProcessEntry e;
            if (ReadProcess(root, static_cast<int>(pid), &e) && NameMatches(e.name, base)) {
                *out = std::move(e);
                return true;
            }
            if (FillsNameLimit(base)) return false;
        }
    }

    const std::vector<ProcessEntry> all = ListProcesses(root);

    // "name#<k>": the k+1-th of that name.
    const std::size_t hash = instance.rfind(u'#');
    if (hash != std::u16string_view::npos) {
        long long k = 0;
        if (ParseDecimal(instance.substr(hash + 1), INT_MAX, &k)) {
            const std::u16string_view base = instance.substr(0, hash);
            long long seen = 0;
            for (const ProcessEntry& e : all) {
                if (!NameMatches(e.name, base)) continue;
                if (seen++ == k) {
                    *out = e;
                    return true;
                }
            }
            // As above: with a base of kNameLimit bytes the whole instance
            // would only match that base again.
            if (FillsNameLimit(base)) return false;
        }
    }

    // The name itself: the first of that name.
    for (const ProcessEntry& e : all) {
        if (NameMatches(e.name, instance)) {
            *out = e;
            return true;
        }
    }
    return false;
}

std::int64_t TicksPerSecond() {
    static const std::int64_t hz = [] {
        const long v = ::sysconf(_SC_CLK_TCK);
        return v > 0 ? static_cast<std::int64_t>(v) : 100;
    }();
    return hz;
}

ProcessClock::~ProcessClock() { Close(); }

void ProcessClock::Close() {
    if (statFd_ >= 0) ::close(statFd_);
    if (pidFd_ >= 0) ::close(pidFd_);
    statFd_ = -1;
    pidFd_ = -1;
    haveClock_ = false;
    pid_ = 0;
    startTime_ = 0;
}

bool ProcessClock::ReadStat(StatFields* fields, char* buffer, std::size_t capacity) {
    ssize_t n;
    do {
        n = ::pread(statFd_, buffer, capacity, 0);
    } while (n < 0 && errno == EINTR);
    // After the process is reaped the open file answers ESRCH; a zombie, or a
    // different process under the same path, is not the bound one either.
    return n > 0 && ParseStat(buffer, static_cast<std::size_t>(n), fields) && fields->pid == pid_ &&
           fields->startTime == startTime_ && IsRunningState(fields->state);
}

bool ProcessClock::Open(const std::string& root, const ProcessEntry& entry, bool useCpuClock) {
    Close();
    if (entry.pid <= 0) return false;
    const std::string path = root + "/" + std::to_string(entry.pid) + "/stat";
    statFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (statFd_ < 0) return false;
    pid_ = entry.pid;
    startTime_ = entry.startTime;
    char buffer[kStatCapacity];
    StatFields f;
    if (useCpuClock) {
        const long fd = ::syscall(SYS_pidfd_open, static_cast<long>(entry.pid), 0L);
        pidFd_ = fd >= 0 ? static_cast<int>(fd) : -1;
    }
    // Checked after the pidfd is open: while the stat file still reads as
    // this process, the pidfd cannot refer to another one.
    if (!ReadStat(&f, buffer, sizeof buffer)) {
        Close();
        return false;
    }
    if (useCpuClock) {
        clockid_t clock{};
        timespec ts{};
        if (::clock_getcpuclockid(entry.pid, &clock) == 0 && ::clock_gettime(clock, &ts) == 0) {
            clock_ = static_cast<int>(clock);
            haveClock_ = true;
        }
    }
    if (haveClock_ && pidFd_ >= 0) {
        // The pidfd follows the process; the stat file is not needed.
        ::close(statFd_);
        statFd_ = -1;
    }
    return true;
}

bool ProcessClock::Read(std::int64_t* time100ns) {
    if (pid_ <= 0 || !time100ns) return false;
    char buffer[kStatCapacity];
    StatFields f;
    if (haveClock_) {
        timespec ts{};
        if (::clock_gettime(static_cast<clockid_t>(clock_), &ts) != 0) return false;
        // The reading belongs to the bound process if it still runs now: a
        // pid is not handed out again before its process is gone.
        if (pidFd_ >= 0) {
            pollfd p{pidFd_, POLLIN, 0};
            int r;
            do {
                r = ::poll(&p, 1, 0);
            } while (r < 0 && errno == EINTR);
            if (r != 0) return false;  // exited (readable), or the descriptor failed
        } else if (!ReadStat(&f, buffer, sizeof buffer)) {
            return false;
        }
        *time100ns = static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
        return true;
    }
    if (!ReadStat(&f, buffer, sizeof buffer)) return false;
    const std::uint64_t ticks = f.utime + f.stime;
    const std::int64_t hz = TicksPerSecond();
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) / 10000000;
    const std::int64_t t = static_cast<std::int64_t>(std::min(ticks, limit));
    *time100ns = t / hz * 10000000 + t % hz * 10000000 / hz;
    return true;
}

}  // namespace hostcaps::platform::proc
