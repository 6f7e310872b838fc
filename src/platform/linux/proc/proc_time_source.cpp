/*
 * Lists the processes of one proc tree, reads their names and start times, and binds one to a
 * clock that reads its time. Pids and PeekName go through a single folder descriptor, opened at
 * first need and shared between threads through an atomic; Read and Bind start from the root path
 * instead. An entry filled by Read can be handed to Bind.
 */
#include "platform/linux/proc/proc_time_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "platform/deadline.h"
#include "platform/linux/proc/proc_stat.h"
#include "platform/linux/proc/process_clock.h"

namespace hostcaps::platform::proc {

namespace {

class BoundClock final : public BoundProcess {
public:
    bool Open(const std::string& root, const ProcessEntry& entry, bool useCpuClock) {
        return clock_.Open(root, entry, useCpuClock);
    }
    bool Read(std::int64_t* time100ns) override { return clock_.Read(time100ns); }

private:
    ProcessClock clock_;
};

}  // namespace

ProcProcessTimes::ProcProcessTimes(std::string root, bool useCpuClock, std::int64_t (*monotonicNow)())
    : root_(std::move(root)), useCpuClock_(useCpuClock), monotonicNow_(monotonicNow) {}

ProcProcessTimes::~ProcProcessTimes() {
    const int folder = folder_.load();
    if (folder >= 0) ::close(folder);
}

std::unique_ptr<ProcessTimeSource> ProcProcessTimes::Open(std::string_view) { return nullptr; }

std::size_t ProcProcessTimes::NameLimit() const { return kNameLimit; }

void ProcProcessTimes::Pids(std::vector<int>* pids) {
    // A descriptor of its own: readings in other threads list the tree too.
    const int folder = Folder();
    // Opening "." gives a separate read position; a dup would share it, and two listings at once
    // would each miss entries.
    const int fd = folder >= 0 ? ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
        ListPids(root_, pids);
        return;
    }
    try {
        ListPidsAt(fd, pids);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

bool ProcProcessTimes::Read(int pid, ProcessEntry* out) { return ReadProcess(root_, pid, out); }

int ProcProcessTimes::Folder() {
    int folder = folder_.load(std::memory_order_acquire);
    // -2 means not tried yet. A failed open stores -1, which is kept too, so later calls don't try
    // again.
    if (folder != -2) return folder;
    const int opened = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Another thread may have opened it meanwhile: one is kept.
    if (folder_.compare_exchange_strong(folder, opened, std::memory_order_acq_rel)) return opened;
    if (opened >= 0) ::close(opened);
    // The failed exchange has put the winner's descriptor in folder.
    return folder;
}

bool ProcProcessTimes::PeekName(int pid, char* buffer, std::size_t capacity, std::string_view* name) {
    const int folder = Folder();
    return folder >= 0 && ReadCommAt(folder, pid, buffer, capacity, name);
}

std::unique_ptr<BoundProcess> ProcProcessTimes::Bind(const ProcessEntry& entry) {
    std::unique_ptr<BoundClock> clock(new BoundClock);
    if (!clock->Open(root_, entry, useCpuClock_)) return nullptr;
    return clock;
}

// In units of 100 ns: 1500 ns gives 15. An injected clock's value is returned unscaled, so it must
// use that unit already.
std::int64_t ProcProcessTimes::Now() { return monotonicNow_ ? monotonicNow_() : MonotonicNanoseconds() / 100; }

}  // namespace hostcaps::platform::proc

namespace hostcaps::platform {

std::unique_ptr<ProcessTimes> ProcessTimesAt(const std::string& root) {
    return std::unique_ptr<ProcessTimes>(new (std::nothrow) proc::ProcProcessTimes(root));
}

ProcessTimes& NativeProcessTimes() {
    // Never deleted, so threads still running at exit can go on using it.
    static proc::ProcProcessTimes* times = new proc::ProcProcessTimes(proc::kProcRoot);  // kept
    return *times;
}

}  // namespace hostcaps::platform
