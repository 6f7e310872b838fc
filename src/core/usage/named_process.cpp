#include "core/usage/named_process.h"

#include <string>
#include <vector>

#include "core/usage/instance_names.h"

namespace hostcaps::usage {

namespace {

using platform::BoundProcess;
using platform::ProcessEntry;
using platform::ProcessTable;
using platform::ProcessTimeReading;

class NamedProcessSource final : public platform::ProcessTimeSource {
public:
    NamedProcessSource(ProcessTable& table, std::string_view instance)
        : table_(table), name_(instance, table.NameLimit()) {
        Bind(table_.Now());  // a name no process has yet is looked up again later
    }

    // One reading: the process the instance name stands for now. The bound
    // process is read while the name still stands for it (the name is
    // looked up at each reading); when it does not, or none is bound (it
    // has exited, or no process had the name yet), the process that now
    // answers to the name is bound. The name is looked up at once when the
    // bound process is found gone, at most once per kAbsentLookupInterval
    // after that.
    ProcessTimeReading Read() override {
        const std::int64_t now = table_.Now();
        std::int64_t cpu = 0;
        bool ok = clock_ && StandsFor() && clock_->Read(&cpu);
        if (!ok) {
            if (clock_) {
                Close();
                nextLookup_ = now;
            }
            ok = Bind(now) && clock_->Read(&cpu);
        }
        ProcessTimeReading r;
        r.valid = ok;
        r.processorTime = ok ? cpu : 0;
        r.time = table_.Now();  // beside the processor-time reading
        r.process = binding_;
        r.pid = clock_ ? bound_.pid : 0;
        return r;
    }

private:
    // Binds the process that answers to the name now; a name nobody has is
    // looked up again no sooner than kAbsentLookupInterval later.
    bool Bind(std::int64_t now) {
        if (now < nextLookup_) return false;
        if (!(name_.IsPid() && ended_) && name_.Resolve(table_, &bound_, &pids_)) {
            clock_ = table_.Bind(bound_);
            if (clock_) {
                ++binding_;
                return true;
            }
        }
        nextLookup_ = now + kAbsentLookupInterval;
        return false;
    }

    // Whether the name still stands for the bound process: "_<pid>" its pid,
    // whatever its name, until it ends; any other name what it means now
    // (the same pid and start time).
    bool StandsFor() {
        if (name_.IsPid()) return true;
        return name_.Resolve(table_, &entry_, &pids_) && entry_.pid == bound_.pid &&
               entry_.startTime == bound_.startTime;
    }

    void Close() {
        if (name_.IsPid()) ended_ = true;
        clock_.reset();
    }

    ProcessTable& table_;
    InstanceName name_;
    std::unique_ptr<BoundProcess> clock_;
    ProcessEntry bound_;  // the process clock_ reads
    std::uint32_t binding_ = 0;
    std::int64_t nextLookup_ = 0;
    bool ended_ = false;  // "_<pid>": its process has ended
    // Kept from one reading to the next, so that a reading allocates nothing.
    std::vector<int> pids_;
    ProcessEntry entry_;
};

}  // namespace

std::unique_ptr<platform::ProcessTimeSource> OpenNamedProcess(ProcessTable& table, std::string_view instance) {
    return std::unique_ptr<platform::ProcessTimeSource>(new NamedProcessSource(table, instance));
}

std::unique_ptr<platform::ProcessTimeSource> OpenProcessTime(platform::ProcessTimes& times, std::string_view instance) {
    if (ProcessTable* table = times.Table()) return OpenNamedProcess(*table, instance);
    return times.Open(instance);
}

}  // namespace hostcaps::usage
