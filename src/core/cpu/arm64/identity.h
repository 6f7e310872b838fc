// The processor of an ARM64 system as its identification registers, the
// kernel's hardware capabilities and sysfs describe it: vendor, core design,
// display name, features and the kinds of its cores. Made from the ARM64
// seams (platform/arm64_system.h, platform/arm64_processor.h); plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/arm64_processor.h"
#include "platform/arm64_system.h"

namespace hostcaps::cpu::arm64 {

// One logical processor: its identification register and relative capacity
// (cpu_capacity, 1024 for the fastest), each none when not known.
struct LogicalCpu {
    std::int32_t cpu = 0;
    std::optional<std::uint64_t> midr;
    std::optional<std::int64_t> capacity;
};

enum class CoreKind : std::int32_t { Performance, Efficiency };

// One kind of core: its logical processors (ascending) and design.
struct CoreType {
    CoreKind kind = CoreKind::Performance;
    std::vector<std::int32_t> cpus;
    std::optional<std::string> microarchitecture;
};

struct Identity {
    std::optional<std::string> vendor;             // the implementer of the performance cores
    std::optional<std::string> microarchitecture;  // the design of the performance cores
    std::string name;                              // the firmware's model, else vendor and design, never empty
    std::optional<std::uint64_t> midr;             // of the first performance core
    std::vector<std::string> features;             // /proc/cpuinfo's names, sorted
    std::vector<CoreType> coreTypes;               // performance first
};

// Every processor the system lists (one, numbered 0, when it lists none)
// with what its files say. Where no processor has a register file, each
// takes the register the kernel's emulated read gives (the caps' cpuid bit),
// which is that of the processor the read ran on; where some have one, a
// processor without (offline, or its file unreadable) has none.
std::vector<LogicalCpu> ReadLogicalCpus(platform::Arm64SystemSource& system, platform::Arm64ProcessorServices& cpu,
                                        const platform::Arm64HardwareCaps& caps);

// The kinds of core. Where the capacities of all processors are known and
// differ, those of the least capacity are the efficiency cores; else, where
// the designs differ, the processors whose design is an efficiency design;
// else every core is a performance core. A kind's design is that of its
// processor of the greatest capacity among those whose register is known.
std::vector<CoreType> ClassifyCores(const std::vector<LogicalCpu>& cpus);

// A model name as the device tree holds it: the text up to its first zero
// byte, without surrounding white space; empty when it holds a control
// character or is not UTF-8 (ASCII is checked; bytes above 0x7F pass).
std::string CleanModelName(const std::string& raw);

// The whole identification, from the seams in use.
Identity IdentifyArm64(platform::Arm64SystemSource& system, platform::Arm64ProcessorServices& cpu);

}  // namespace hostcaps::cpu::arm64
