// The PDH stand-in's process source on Linux: a process instance name
// resolved over /proc, and that process's processor-time clock.
#include <new>
#include <string>

#include "platform/linux/instance_names.h"
#include "platform/linux/process_clock.h"
#include "platform/standin/pdh.h"

namespace hostcaps::platform::pdh {

namespace {

class ProcCounterProcess final : public CounterProcess {
public:
    ProcCounterProcess(const std::string& root, bool useCpuClock) : root_(root), useCpuClock_(useCpuClock) {}

    bool Bind(std::u16string_view instance) override {
        proc::ProcessEntry entry;
        return proc::ResolveInstance(root_, instance, &entry) && clock_.Open(root_, entry, useCpuClock_);
    }
    bool Read(std::int64_t* time100ns) override { return clock_.Read(time100ns); }
    void Close() override { clock_.Close(); }
    bool IsOpen() const override { return clock_.IsOpen(); }
    int Pid() const override { return clock_.Pid(); }

private:
    std::string root_;
    bool useCpuClock_;
    proc::ProcessClock clock_;
};

}  // namespace

std::unique_ptr<CounterProcess> NewCounterProcess(const ProviderConfig& config) {
    return std::unique_ptr<CounterProcess>(new (std::nothrow) ProcCounterProcess(config.procRoot, config.useCpuClock));
}

}  // namespace hostcaps::platform::pdh
