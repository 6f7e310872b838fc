// cpu-timing [PACKAGE_DIR]: where the time of one GetCPUState goes. Prints
// the median and the spread of each step over repeated runs on this machine:
// the clock measurement, the logical-processor detection as it runs here,
// the same detection forced through the affinity walk (the processor shown
// as a HyperThreading-capable Intel one, so that every processor of the
// process is visited), the identification as a whole, and the snapshot with
// the feature-probe library of PACKAGE_DIR.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu/clock.h"
#include "core/cpu/cpu_snapshot.h"
#include "core/cpu/identify.h"
#include "core/cpu/logical.h"
#include "platform/kernel.h"
#include "platform/processor.h"
#include "platform/thread_placement.h"

namespace {

using namespace hostcaps;

// The native processor, answering leaves 0 and 1 as a HyperThreading Intel
// processor with two logical processors per package would.
class IntelView final : public platform::ProcessorServices {
public:
    int IsCpuidAvailable() override { return platform::NativeProcessor().IsCpuidAvailable(); }
    platform::CpuidRegisters Cpuid(std::uint32_t leaf) override {
        platform::CpuidRegisters r = platform::NativeProcessor().Cpuid(leaf);
        if (leaf == 0) {
            std::memcpy(&r.ebx, "Genu", 4);
            std::memcpy(&r.edx, "ineI", 4);
            std::memcpy(&r.ecx, "ntel", 4);
        } else if (leaf == 1) {
            r.eax |= 0xF00u;
            r.edx |= 1u << 28;
            r.ebx = (r.ebx & 0xFF00FFFFu) | (2u << 16);
        }
        return r;
    }
    std::uint64_t ReadTimeStampCounter() override { return platform::NativeProcessor().ReadTimeStampCounter(); }
    void BitScanLoop(std::uint16_t n) override { platform::NativeProcessor().BitScanLoop(n); }
};

class PackageKernel final : public platform::ForwardingKernel {
public:
    explicit PackageKernel(const std::string& dir) : path_(dir + "/_hostcaps.abi3.so") {}
    std::string ModulePath(const void*) override { return path_; }

private:
    std::string path_;
};

void Time(const char* label, int runs, const std::function<void()>& step) {
    std::vector<double> us;
    us.reserve(runs);
    step();  // warm-up
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-44s median %8.1f us   min %8.1f   p90 %8.1f   max %8.1f\n", label, us[us.size() / 2], us.front(),
                us[us.size() * 9 / 10], us.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = 200;
    std::printf("processors: %u, runs per step: %d\n", static_cast<unsigned>(platform::Placement().ProcessorCount()),
                runs);

    Time("MeasureClockSpeed", runs, [] { cpu::MeasureClockSpeed(); });
    std::int32_t perPackage = 0;
    std::int32_t count = 0;
    const cpu::LogicalProcessorStatus status = cpu::DetectLogicalProcessors(&perPackage, &count);
    std::printf("logical status here: %d (per package %d, count %d)\n", static_cast<int>(status), perPackage, count);
    Time("DetectLogicalProcessors (this processor)", runs, [&] { cpu::DetectLogicalProcessors(&perPackage, &count); });
    {
        IntelView view;
        platform::ScopedProcessor use(view);
        Time("DetectLogicalProcessors (walk, all CPUs)", runs,
             [&] { cpu::DetectLogicalProcessors(&perPackage, &count); });
    }
    Time("IdentifyProcessor", runs, [] { cpu::IdentifyProcessor(); });
    if (argc > 1) {
        PackageKernel kernel(argv[1]);
        platform::ScopedKernel use(kernel);
        Time("SnapshotCPUState (with the probe library)", runs, [] { cpu::SnapshotCPUState(); });
        std::printf("probe library: %s\n", cpu::ProcessCPUState()->bCapability ? "loaded" : "not found");
    }
    return 0;
}
