// Fakes of the two ARM64 seams: a processor whose identification register,
// generic timer and timed loop are scripted, and a system whose processors'
// files, model and hardware capabilities are given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/arm64_processor.h"
#include "platform/arm64_system.h"

namespace hostcaps::testing {

class FakeArm64Processor : public platform::Arm64ProcessorServices {
public:
    bool arm64 = false;
    std::uint64_t midr = 0;
    int midrReads = 0;
    std::uint64_t frequency = 0;
    std::uint64_t count = 0;
    // Counter ticks each loop run takes: iterations x 16 cycles at this clock.
    double clockMHz = 0;
    int loopRuns = 0;

    bool IsArm64() override { return arm64; }
    std::uint64_t ReadMainId() override {
        ++midrReads;
        return midr;
    }
    std::uint64_t ReadVirtualCount() override { return count; }
    std::uint64_t ReadCounterFrequency() override { return frequency; }
    void DependentAddLoop(std::uint32_t iterations) override {
        ++loopRuns;
        if (clockMHz > 0)
            count +=
                static_cast<std::uint64_t>(static_cast<double>(iterations) * platform::kArm64LoopCyclesPerIteration /
                                           (clockMHz * 1e6) * static_cast<double>(frequency));
    }
};

class FakeArm64System : public platform::Arm64SystemSource {
public:
    std::vector<std::int32_t> cpus;
    std::map<std::pair<std::int32_t, std::string>, std::string> files;  // (cpu, file) -> text
    std::optional<std::string> model;
    platform::Arm64HardwareCaps caps;

    // A processor with its register and capacity files (none: no file).
    void AddCpu(std::int32_t cpu, std::optional<std::string> midr, std::optional<std::string> capacity) {
        cpus.push_back(cpu);
        if (midr) files[{cpu, platform::kArm64MainIdFile}] = *midr;
        if (capacity) files[{cpu, platform::kArm64CapacityFile}] = *capacity;
    }

    std::vector<std::int32_t> ListCpus() override { return cpus; }
    bool ReadCpuFile(std::int32_t cpu, const char* file, std::string* text) override {
        const auto found = files.find({cpu, file});
        if (found == files.end()) return false;
        *text = found->second;
        return true;
    }
    bool ReadModel(std::string* text) override {
        if (!model) return false;
        *text = *model;
        return true;
    }
    platform::Arm64HardwareCaps ReadHardwareCaps() override { return caps; }
};

}  // namespace hostcaps::testing
