#include "platform/linux/proc/proc_time_source.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/deadline.h"
#include "platform/linux/proc/instance_names.h"
#include "platform/linux/proc/process_clock.h"

namespace hostcaps::platform::proc {

namespace {

class ProcTimeSource final : public ProcessTimeSource {
public:
    ProcTimeSource(const std::string& root, bool useCpuClock, std::int64_t (*now)(), std::string_view instance)
        : root_(root), useCpuClock_(useCpuClock), now_(now), name_(instance) {
        Bind(Now());  // a name no process has yet is looked up again later
    }

    // One reading: the process the instance name stands for now. The bound
    // process is read while the name still stands for it (the name is
    // looked up at each reading); when it does not, or none is bound (it
    // has exited, or no process had the name yet), the process that now
    // answers to the name is bound. The name is looked up at once when the
    // bound process is found gone, at most once per kAbsentLookupInterval
    // after that.
    ProcessTimeReading Read() override {
        const std::int64_t now = Now();
        std::int64_t cpu = 0;
        bool ok = clock_.IsOpen() && StandsFor() && clock_.Read(&cpu);
        if (!ok) {
            if (clock_.IsOpen()) {
                Close();
                nextLookup_ = now;
            }
            ok = Bind(now) && clock_.Read(&cpu);
        }
        ProcessTimeReading r;
        r.valid = ok;
        r.processorTime = ok ? cpu : 0;
        r.time = Now();  // beside the processor-time reading
        r.process = binding_;
        r.pid = clock_.IsOpen() ? clock_.Pid() : 0;
        return r;
    }

private:
    std::int64_t Now() const { return now_ ? now_() : MonotonicNanoseconds() / 100; }

    // Binds the process that answers to the name now; a name nobody has is
    // looked up again no sooner than kAbsentLookupInterval later.
    bool Bind(std::int64_t now) {
        if (now < nextLookup_) return false;
        ProcessEntry entry;
        if (!(name_.IsPid() && ended_) && name_.Resolve(root_, &entry, &pids_) &&
            clock_.Open(root_, entry, useCpuClock_)) {
            ++binding_;
            return true;
        }
        nextLookup_ = now + kAbsentLookupInterval;
        return false;
    }

    // Whether the name still stands for the bound process: "_<pid>" its pid,
    // whatever its name, until it ends; any other name what it means now.
    bool StandsFor() {
        if (name_.IsPid()) return clock_.IsOpen();
        return name_.Resolve(root_, &entry_, &pids_) && clock_.Follows(entry_);
    }

    void Close() {
        if (clock_.IsOpen() && name_.IsPid()) ended_ = true;
        clock_.Close();
    }

    std::string root_;
    bool useCpuClock_;
    std::int64_t (*now_)();
    InstanceName name_;
    ProcessClock clock_;
    std::uint32_t binding_ = 0;
    std::int64_t nextLookup_ = 0;
    bool ended_ = false;  // "_<pid>": its process has ended
    // Kept from one reading to the next, so that a reading allocates nothing.
    std::vector<int> pids_;
    ProcessEntry entry_;
};

}  // namespace

ProcProcessTimes::ProcProcessTimes(std::string root, bool useCpuClock, std::int64_t (*monotonicNow)())
    : root_(std::move(root)), useCpuClock_(useCpuClock), monotonicNow_(monotonicNow) {}

std::unique_ptr<ProcessTimeSource> ProcProcessTimes::Open(std::string_view instance) {
    return std::unique_ptr<ProcessTimeSource>(new ProcTimeSource(root_, useCpuClock_, monotonicNow_, instance));
}

}  // namespace hostcaps::platform::proc

namespace hostcaps::platform {

ProcessTimes& NativeProcessTimes() {
    static proc::ProcProcessTimes* times = new proc::ProcProcessTimes(proc::kProcRoot);  // kept
    return *times;
}

}  // namespace hostcaps::platform
