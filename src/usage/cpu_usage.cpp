// Placeholder until the performance-counter query lands: measures nothing.
#include "usage/cpu_usage.h"

namespace hostcaps {

CPUUsage::CPUUsage(const platform::WCHAR*) {}
CPUUsage::~CPUUsage() = default;
double CPUUsage::GetCPUUsage() { return -1.0; }

}  // namespace hostcaps
