#include "platform/linux/proc/proc_stat.h"

#include <fcntl.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>

#include "platform/posix/local_file.h"

namespace hostcaps::platform::proc {

namespace {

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

}  // namespace

bool ReadStatFile(const std::string& root, int pid, StatFields* fields, char* buffer, std::size_t capacity) {
    // The path is made on the stack: a reading that resolves its instance
    // name reads stat files and allocates nothing.
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s/%d/stat", root.c_str(), pid);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
    // What is not a regular file (a FIFO, a device) is not read, and the
    // open never waits.
    FileStatus status;
    int error = 0;
    const long n = ReadRegularFileInto(AT_FDCWD, path, buffer, capacity, &status, &error);
    return n > 0 && ParseStat(buffer, static_cast<std::size_t>(n), fields) && fields->pid == pid;
}

bool ReadCommAt(int root, int pid, char* buffer, std::size_t capacity, std::string_view* name) {
    char path[24];
    const int length = std::snprintf(path, sizeof path, "%d/comm", pid);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path || capacity == 0) return false;
    FileStatus status;
    int error = 0;
    const int fd = OpenRegularFileAt(root, path, &status, &error);  // never waits, never a device
    if (fd < 0) return false;
    // The kernel gives the whole name and its newline in one read; a file
    // that is not the kernel's is read up to its newline or the room.
    std::size_t n = 0;
    while (n < capacity && (n == 0 || buffer[n - 1] != '\n')) {
        const ssize_t r = ::read(fd, buffer + n, capacity - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (n == 0 || buffer[n - 1] != '\n') return false;
    *name = std::string_view(buffer, n - 1);
    return true;
}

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

void ListPids(const std::string& root, std::vector<int>* pids) {
    pids->clear();
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    try {
        ListPidsAt(fd, pids);
    } catch (...) {  // out of memory for the list
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void ListPidsAt(int folder, std::vector<int>* pids) {
    pids->clear();
    // The directory's entries in large batches straight from the kernel
    // (getdents64): /proc lists a few thousand processes.
    alignas(8) char buffer[32768];
    bool sorted = true;
    for (;;) {
        long n;
        do {
            n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct Entry {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buffer + at);
            if (at + static_cast<long>(offsetof(Entry, name)) >= n || e->length <= offsetof(Entry, name) ||
                at + e->length > n)
                break;                                  // not the kernel's form: the rest of the batch is not read
            const char* end = buffer + at + e->length;  // the name ends in a null before it
            at += e->length;
            const char* name = e->name;
            if (*name < '1' || *name > '9') continue;
            long long pid = 0;
            bool digits = true;
            for (const char* c = name; c != end && *c; ++c) {
                if (*c < '0' || *c > '9' || pid > INT_MAX) {
                    digits = false;
                    break;
                }
                pid = pid * 10 + (*c - '0');
            }
            if (!digits || pid > INT_MAX) continue;
            if (!pids->empty() && pids->back() >= pid) sorted = false;
            pids->push_back(static_cast<int>(pid));
        }
    }
    // /proc lists its processes in order of pid already.
    if (!sorted) std::sort(pids->begin(), pids->end());
}

std::vector<ProcessEntry> ListProcesses(const std::string& root) {
    std::vector<int> pids;
    ListPids(root, &pids);
    std::vector<ProcessEntry> out;
    ProcessEntry e;
    for (const int pid : pids)
        if (ReadProcess(root, pid, &e)) out.push_back(std::move(e));
    return out;
}

bool ReadProcess(const std::string& root, int pid, ProcessEntry* out) {
    if (pid <= 0 || !out) return false;
    char buffer[kStatCapacity];
    StatFields f;
    if (!ReadStatFile(root, pid, &f, buffer, sizeof buffer) || !IsRunningState(f.state)) return false;
    out->pid = f.pid;
    out->name.assign(f.name, f.nameLength);  // in the room the entry has
    out->startTime = f.startTime;
    return true;
}

}  // namespace hostcaps::platform::proc
