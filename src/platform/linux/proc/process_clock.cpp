#include "platform/linux/proc/process_clock.h"

#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/posix/local_file.h"

namespace hostcaps::platform::proc {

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
    FileStatus status;
    int error = 0;
    statFd_ = OpenRegularFile(path.c_str(), &status, &error);  // never waits on a FIFO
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
