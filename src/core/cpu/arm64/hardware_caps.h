// The hardware capabilities Linux hands an ARM64 process (AT_HWCAP and
// AT_HWCAP2), named as the kernel names them in the Features line of
// /proc/cpuinfo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostcaps::cpu::arm64 {

// The name of each set bit the table knows, sorted; a bit it does not know
// is left out.
std::vector<std::string> HardwareCapNames(std::uint64_t hwcap, std::uint64_t hwcap2);

// AT_HWCAP's cpuid bit: the kernel emulates reads of the ID registers
// (MIDR_EL1 among them) at EL0.
inline constexpr std::uint64_t kHwcapCpuid = std::uint64_t{1} << 11;

}  // namespace hostcaps::cpu::arm64
