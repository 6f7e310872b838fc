#include "core/usage/cpu_usage.h"

#include <cstdint>
#include <new>

#include "core/usage/perf_counter_query.h"
#include "platform/wide.h"

namespace hostcaps::usage {

namespace {

// Single precision on purpose: the product is formed in double from the
// single-precision constant, so a mean of 50 gives 0.4999999888241291.
constexpr float kUsageScale = 0.01f;
constexpr float kFailure = -1.0f;
constexpr std::size_t kProcessNameCapacity = 1024;

}  // namespace

CPUUsage::CPUUsage(const platform::WCHAR* name) {
    try {
        Open(name);
    } catch (...) {  // out of memory: what was opened is closed again
        Close();
        throw;
    }
}

void CPUUsage::Open(const platform::WCHAR* name) {
    counterId = 0;
    query = new (std::nothrow) PerfCounterQuery;
    if (!query || !query->Initialize()) return;
    // A missing name, or one that does not fit with its zero, measures
    // nothing.
    const std::size_t length = name ? platform::WideLength(name, kProcessNameCapacity) : kProcessNameCapacity;
    if (length >= kProcessNameCapacity) {
        counterId = -1;
        return;
    }
    for (std::size_t i = 0; i < length; ++i) processName[i] = name[i];
    processName[length] = 0;
    counterId = query->AddProcessTimeCounter(processName);
}

CPUUsage::~CPUUsage() { Close(); }

void CPUUsage::Close() {
    if (query) {
        if (counterId >= 0) {
            query->RemoveCounter(counterId);
            counterId = -1;
        }
        query->Shutdown();
        delete query;
        query = nullptr;
    }
}

double CPUUsage::GetCPUUsage() {
    if (!query || !query->Collect()) return kFailure;
    const std::int32_t current = query->GetFormattedValue(counterId);
    if (current == kFailedValue) return kFailure;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t mean = 0;
    if (query->GetStatistics(counterId, &minimum, &maximum, &mean))
        return static_cast<double>(mean) * static_cast<double>(kUsageScale);
    return static_cast<double>(current) * static_cast<double>(kUsageScale);
}

}  // namespace hostcaps::usage
