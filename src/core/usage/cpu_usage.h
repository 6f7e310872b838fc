// CPUUsage: the processor time of one named process instance.
#pragma once

#include "platform/kernel.h"

namespace hostcaps::usage {

class PerfCounterQuery;

class CPUUsage {
public:
    // name: a zero-terminated UTF-16 process instance name, or null. Throws
    // std::bad_alloc when memory runs out, with nothing left open.
    explicit CPUUsage(const platform::WCHAR* name);
    virtual ~CPUUsage();
    CPUUsage(const CPUUsage&) = delete;
    CPUUsage& operator=(const CPUUsage&) = delete;

    // The usage as a fraction of one processor (1.0 is 100 percent), or -1.0
    // when no value can be had.
    double GetCPUUsage();

    // The id of the process-time counter: an id, -1 when it could not be
    // added (or was removed), 0 when the query failed to initialise.
    int CounterId() const { return counterId; }
    const platform::WCHAR* ProcessName() const { return processName; }

private:
    void Open(const platform::WCHAR* name);
    void Close();

    PerfCounterQuery* query = nullptr;
    int counterId = 0;
    platform::WCHAR processName[1024] = {};
};

}  // namespace hostcaps::usage
