#include "core/cpu/cpu_snapshot.h"

#include <cstdint>
#include <cstring>

#include "core/cpu/arm64/snapshot.h"
#include "core/cpu/identify.h"
#include "core/cpu/processor_info.h"
#include "featprobe/featprobe.h"
#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/processor.h"
#include "platform/utf8.h"

namespace hostcaps::cpu {

namespace {

CPUState g_cpuState{};
// The process's identification: each snapshot's starts from the one before.
ProcessorInfo g_identification = ProcessorInfoAtLoad();

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Loads the probe library from the module's directory and copies its flags;
// the library is freed before this returns.
void ProbeFeatures(CPUState* state) {
    platform::KernelServices& k = platform::Kernel();

    // No path, or one too long for the classic buffer: no library is looked
    // for.
    const std::string modulePath = k.ModulePath(platform::OwnModule());
    const std::string libraryPath = FeatureProbePath(modulePath);
    if (libraryPath.empty()) return;

    const platform::LibraryHandle library = k.OpenLibrary(libraryPath);
    if (!library) return;
    const platform::LibraryEntry entry = k.LibrarySymbol(library, FEATPROBE_INIT_NAME);
    if (entry) {
        alignas(16) std::uint8_t small[16] = {};
        alignas(16) std::uint8_t fxsave[512] = {};
        FeatProbeInfo info;
        std::memset(&info, 0, sizeof info);
        info.buffer16 = small;
        info.buffer512 = fxsave;
        const auto init = reinterpret_cast<FeatProbeInitFunction>(entry);
        init(1, &info);
        if (info.words[kFeatProbeSuccess] != 0) {
            const auto flag = [&info](int word) { return static_cast<std::int32_t>(info.words[word]); };
#define HOSTCAPS_COPY_FEATURE_FLAG(Record, field, Kind, word) state->field = flag(word);
            HOSTCAPS_CPUSTATE_FEATURE_FLAGS(HOSTCAPS_COPY_FEATURE_FLAG)
#undef HOSTCAPS_COPY_FEATURE_FLAG
            state->bCapability = 1;
        }
    }
    k.CloseLibrary(library);
}

}  // namespace

std::string FeatureProbePath(std::string_view modulePath) {
    // The path up to its first zero, as a buffer of the system's would hold.
    modulePath = modulePath.substr(0, modulePath.find('\0'));
    if (platform::Utf16UnitCount(modulePath) >= kModulePathCapacity) return std::string();

    std::size_t at = 0;
    if (modulePath.size() >= 2 && IsDriveLetter(modulePath[0]) && modulePath[1] == ':') at = 2;

    // The directory runs up to and including the last separator. Without
    // one the library would be looked for on the search path: not used.
    std::size_t end = 0;
    for (std::size_t i = at; i < modulePath.size(); ++i)
        if (platform::IsPathSeparator(modulePath[i])) end = i + 1;
    if (end == 0) return std::string();
    const std::string_view directory = modulePath.substr(at, end - at);
    if (platform::Utf16UnitCount(directory) >= kDirectoryCapacity) return std::string();

    std::string libraryPath(modulePath.substr(0, end));
    libraryPath += platform::kFeatureProbeLibraryName;
    if (platform::Utf16UnitCount(libraryPath) >= kLibraryPathCapacity) return std::string();
    return libraryPath;
}

CPUState* ProcessCPUState() { return &g_cpuState; }

CPUState* SnapshotCPUState() {
    CPUState* state = &g_cpuState;
    std::memset(state, 0, sizeof *state);
    g_identification = IdentifyProcessor(g_identification);
    CopyProcessorName(g_identification, state->name);
    state->clock = GetProcessorClock(g_identification);
    // No CPUID: an ARM64 processor names itself and its clock its own way.
    if (!platform::Processor().IsCpuidAvailable()) arm64::FillCPUState(state);
    ProbeFeatures(state);
    return state;
}

}  // namespace hostcaps::cpu

// The record table's view of this snapshot.
HOSTCAPS_DEFINE_SNAPSHOT(CPUState, cpu::ProcessCPUState, cpu::SnapshotCPUState)
