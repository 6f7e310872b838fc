// CPUUsage: the processor time of one named process instance.
#pragma once

#include "platform/kernel.h"

namespace hostcaps {

class PerfCounterQuery;

class CPUUsage {
public:
    // name: a zero-terminated UTF-16 process instance name, or null.
    explicit CPUUsage(const platform::WCHAR* name);
    virtual ~CPUUsage();
    CPUUsage(const CPUUsage&) = delete;
    CPUUsage& operator=(const CPUUsage&) = delete;

    // The usage as a fraction of one processor (1.0 is 100 percent), or -1.0
    // when no value can be had.
    double GetCPUUsage();

private:
    PerfCounterQuery* query = nullptr;
    int counterId = 0;
    platform::WCHAR processName[1024] = {};
};

}  // namespace hostcaps
