// The instruction-set extensions usable now: what CPUID reports AND what the
// operating system has enabled (XCR0's register states, the tile data
// permission), named as Linux's /proc/cpuinfo flags name them; and the
// x86-64 micro-architecture level they reach.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processor.h"

namespace hostcaps::cpu {

// XCR0's state components.
constexpr std::uint64_t kXcr0Sse = 1u << 1;
constexpr std::uint64_t kXcr0Avx = 1u << 2;
constexpr std::uint64_t kXcr0Opmask = 1u << 5;
constexpr std::uint64_t kXcr0ZmmHi256 = 1u << 6;
constexpr std::uint64_t kXcr0Hi16Zmm = 1u << 7;
constexpr std::uint64_t kXcr0TileConfig = 1u << 17;
constexpr std::uint64_t kXcr0TileData = 1u << 18;

// What the system lets the process use: XCR0 (0 where OSXSAVE is off) and
// whether the tile data state is permitted.
struct EnabledState {
    std::uint64_t xcr0 = 0;
    bool tileDataPermitted = false;
};

// The leaves the features are read from, executed once each.
struct FeatureLeaves {
    std::uint32_t maxLeaf = 0;
    std::uint32_t maxExtendedLeaf = 0;
    platform::CpuidRegisters leaf1{};
    platform::CpuidRegisters leaf7{};
    platform::CpuidRegisters leaf7sub1{};
    platform::CpuidRegisters extended1{};
};

FeatureLeaves ReadFeatureLeaves(platform::ProcessorServices& processor);

// True when leaf 0's vendor text (EBX, EDX, ECX) is `text`, 12 characters.
bool IsVendor(const platform::CpuidRegisters& leaf0, const char* text);

// True when leaf 1 says the system has enabled XSAVE (OSXSAVE): only then
// may XGETBV be executed.
bool OsEnabledXsave(const FeatureLeaves& leaves);

// The usable features, sorted by name.
std::vector<std::string> UsableFeatures(const FeatureLeaves& leaves, const EnabledState& state);

// Long mode (Linux's "lm", which is not among the features: it is the level's
// precondition, not an extension code dispatches on).
bool HasLongMode(const FeatureLeaves& leaves);

// 1..4 by the psABI's levels, 0 without long mode. `intel` counts SYSCALL as
// present with long mode (Intel reports it to 64-bit code only).
std::int32_t X86_64Level(const std::vector<std::string>& sortedFeatures, bool longMode, bool intel);

// Every flag name the features may carry, in table order.
std::vector<std::string> KnownFeatureNames();

}  // namespace hostcaps::cpu
