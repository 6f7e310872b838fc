// What the operating system tells about an ARM64 processor: the logical
// processors it lists, each one's identification register and relative
// capacity as files of its folder, the firmware's model name, and the
// hardware capabilities the kernel hands every process (AT_HWCAP,
// AT_HWCAP2). Plain texts and words: the core parses and checks them. Tests
// install recorded systems with ScopedArm64System.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

struct Arm64HardwareCaps {
    std::uint64_t hwcap = 0;   // AT_HWCAP
    std::uint64_t hwcap2 = 0;  // AT_HWCAP2
};

// The files of a processor's folder that are read.
inline constexpr char kArm64MainIdFile[] = "regs/identification/midr_el1";
inline constexpr char kArm64CapacityFile[] = "cpu_capacity";

class Arm64SystemSource {
public:
    virtual ~Arm64SystemSource() = default;

    // The logical processors the system lists, ascending; empty when it
    // lists none.
    virtual std::vector<std::int32_t> ListCpus() = 0;

    // The text of one file of a processor's folder (at most a page); false
    // when it is missing or cannot be read.
    virtual bool ReadCpuFile(std::int32_t cpu, const char* file, std::string* text) = 0;

    // The firmware's model name, as its bytes (the device tree's model);
    // false when the system offers none.
    virtual bool ReadModel(std::string* text) = 0;

    virtual Arm64HardwareCaps ReadHardwareCaps() = 0;
};

// The system built for (where it tells nothing: no processors, no model,
// no capabilities).
Arm64SystemSource& NativeArm64System();

// The system in use: the native one unless a test installed another.
Arm64SystemSource& Arm64System();

using ScopedArm64System = ScopedOverride<Arm64SystemSource>;

}  // namespace hostcaps::platform
