// The process-time source on Windows: the Performance Data Helper's
// "% Processor Time" counter of the process instance, whose raw values are
// the process's processor time and the time of the collection (both 100 ns
// units). PDH names the instances and follows them; a collection it gives
// no valid value for is a reading without a process.
#include <memory>
#include <new>
#include <string>

#include "platform/process_time.h"
#include "platform/windows/perf_counter_query.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform {

namespace {

class PdhTimeSource final : public ProcessTimeSource {
public:
    ~PdhTimeSource() override {
        if (counterId_ >= 0) query_.RemoveCounter(counterId_);
        query_.Shutdown();
    }

    bool Open(std::string_view instance) {
        if (!query_.Initialize()) return false;
        const WideString name = SurrogatePassToWide(instance);
        counterId_ = query_.AddProcessTimeCounter(name.c_str());
        return counterId_ >= 0;
    }

    ProcessTimeReading Read() override {
        ProcessTimeReading r;
        pdh::CounterSlot* slot = query_.FindCounter(counterId_);
        if (!slot || !query_.Collect()) return r;
        // A collection without a valid value: the instance is missing, or it
        // is a new one (a restarted process under the name) whose first
        // sample has nothing of its own to pair with.
        PDH_FMT_COUNTERVALUE value{};
        PDH_RAW_COUNTER raw{};
        const bool valid =
            query_.getFormattedCounterValue(slot->counterHandle, kPdhFmtLong, nullptr, &value) == kErrorSuccess &&
            value.CStatus == kPdhCstatusValidData;
        if (!valid) ++process_;
        if (query_.getRawCounterValue(slot->counterHandle, nullptr, &raw) != kErrorSuccess ||
            raw.CStatus != kPdhCstatusValidData)
            return r;
        r.valid = true;
        r.processorTime = raw.FirstValue;
        r.time = raw.SecondValue;
        r.process = process_;
        return r;
    }

private:
    pdh::PerfCounterQuery query_;
    std::int32_t counterId_ = -1;
    std::uint32_t process_ = 0;
};

class PdhProcessTimes final : public ProcessTimes {
public:
    std::unique_ptr<ProcessTimeSource> Open(std::string_view instance) override {
        std::unique_ptr<PdhTimeSource> source(new PdhTimeSource);
        if (!source->Open(instance)) return nullptr;
        return source;
    }
};

}  // namespace

// PDH names the instances: no table of processes.
std::unique_ptr<ProcessTimes> ProcessTimesAt(const std::string&) { return nullptr; }

ProcessTimes& NativeProcessTimes() {
    static PdhProcessTimes* times = new PdhProcessTimes;  // kept
    return *times;
}

}  // namespace hostcaps::platform
