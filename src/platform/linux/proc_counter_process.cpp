// The PDH stand-in's process source on Linux: a process instance name
// resolved over /proc, and that process's processor-time clock.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/instance_names.h"
#include "platform/linux/process_clock.h"
#include "platform/standin/pdh.h"

namespace hostcaps::platform::pdh {

namespace {

class ProcCounterProcess final : public CounterProcess {
public:
    ProcCounterProcess(const std::string& root, bool useCpuClock) : root_(root), useCpuClock_(useCpuClock) {}

    bool Bind(std::u16string_view instance) override {
        const proc::InstanceName& name = NameOf(instance);
        if (name.IsPid() && ended_) return false;
        proc::ProcessEntry entry;
        return name.Resolve(root_, &entry, &pids_) && clock_.Open(root_, entry, useCpuClock_);
    }
    bool StandsFor(std::u16string_view instance) override {
        const proc::InstanceName& name = NameOf(instance);
        if (name.IsPid()) return clock_.IsOpen();  // its pid, whatever its name, until it ends
        return name.Resolve(root_, &entry_, &pids_) && clock_.Follows(entry_);
    }
    bool Read(std::int64_t* time100ns) override { return clock_.Read(time100ns); }
    void Close() override {
        if (clock_.IsOpen() && name_ && name_->IsPid()) ended_ = true;
        clock_.Close();
    }
    bool IsOpen() const override { return clock_.IsOpen(); }
    int Pid() const override { return clock_.Pid(); }

private:
    // The instance name, read at its first use.
    const proc::InstanceName& NameOf(std::u16string_view instance) {
        if (!name_ || name_->Text() != instance) name_ = std::make_unique<proc::InstanceName>(instance);
        return *name_;
    }

    std::string root_;
    bool useCpuClock_;
    proc::ProcessClock clock_;
    std::unique_ptr<proc::InstanceName> name_;
    bool ended_ = false;  // "_<pid>": its process has ended
    // Kept from one reading to the next, so that a reading allocates nothing.
    std::vector<int> pids_;
    proc::ProcessEntry entry_;
};

}  // namespace

std::unique_ptr<CounterProcess> NewCounterProcess(const ProviderConfig& config) {
    return std::unique_ptr<CounterProcess>(new (std::nothrow) ProcCounterProcess(config.procRoot, config.useCpuClock));
}

}  // namespace hostcaps::platform::pdh
