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
#include "platform/wide.h"

namespace hostcaps::cpu {

namespace {

CPUState g_cpuState{};
// The process's identification: each snapshot's starts from the one before.
ProcessorInfo g_identification = ProcessorInfoAtLoad();

using platform::WCHAR;

// Appends text to out[length..), keeping a terminating zero inside capacity.
bool Append(WCHAR* out, std::size_t capacity, std::size_t* length, const WCHAR* text) {
    const std::size_t n = platform::WideLength(text, capacity);
    if (*length + n >= capacity) return false;
    std::memcpy(out + *length, text, n * sizeof(WCHAR));
    *length += n;
    out[*length] = 0;
    return true;
}

bool IsDriveLetter(WCHAR c) {
    return (c >= HOSTCAPS_W('A') && c <= HOSTCAPS_W('Z')) || (c >= HOSTCAPS_W('a') && c <= HOSTCAPS_W('z'));
}

// Loads the probe library from the module's directory and copies its flags;
// the library is freed before this returns.
void ProbeFeatures(CPUState* state) {
    platform::KernelServices& k = platform::Kernel();

    WCHAR modulePath[kModulePathCapacity];
    modulePath[0] = 0;
    const std::uint32_t written =
        k.GetModuleFileNameW(platform::ModuleHandle(), modulePath, static_cast<std::uint32_t>(kModulePathCapacity));
    // Nothing, or a path cut short at the capacity: no library is looked for.
    if (written == 0 || written >= kModulePathCapacity) return;
    modulePath[written] = 0;

    WCHAR libraryPath[kLibraryPathCapacity];
    if (!ComposeFeatureProbePath(modulePath, libraryPath)) return;

    platform::HMODULE library = k.LoadLibraryW(libraryPath);
    if (!library) return;
    const platform::FARPROC entry = k.GetProcAddress(library, FEATPROBE_INIT_NAME);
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
    k.FreeLibrary(library);
}

}  // namespace

bool ComposeFeatureProbePath(const WCHAR* modulePath, WCHAR (&libraryPath)[kLibraryPathCapacity]) {
    libraryPath[0] = 0;
    if (!modulePath) return false;
    const std::size_t length = platform::WideLength(modulePath, kModulePathCapacity);
    if (length >= kModulePathCapacity) return false;

    WCHAR drive[kDriveCapacity] = {};
    std::size_t at = 0;
    if (length >= 2 && IsDriveLetter(modulePath[0]) && modulePath[1] == HOSTCAPS_W(':')) {
        drive[0] = modulePath[0];
        drive[1] = HOSTCAPS_W(':');
        drive[2] = 0;
        at = 2;
    }

    // The directory runs up to and including the last separator. Without
    // one the library would be looked for on the search path: not used.
    std::size_t end = 0;
    for (std::size_t i = at; i < length; ++i)
        if (platform::IsPathSeparator(modulePath[i])) end = i + 1;
    if (end == 0) return false;
    WCHAR directory[kDirectoryCapacity];
    if (end - at >= kDirectoryCapacity) return false;
    std::memcpy(directory, modulePath + at, (end - at) * sizeof(WCHAR));
    directory[end - at] = 0;

    std::size_t composed = 0;
    if (!Append(libraryPath, kLibraryPathCapacity, &composed, drive) ||
        !Append(libraryPath, kLibraryPathCapacity, &composed, directory) ||
        !Append(libraryPath, kLibraryPathCapacity, &composed, platform::kFeatureProbeLibraryName)) {
        libraryPath[0] = 0;
        return false;
    }
    return true;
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
