/*
 * Turns one reading of the clock source into the clock facts. Each MHz figure passes through
 * PlausibleMhz before it is stored or merged into a total, so an implausible one counts as absent.
 * ClocksFromReading merges the processors first, then asks the frequency leaf for what is still
 * empty, and only then compares base with highest, as the two may come from different sources.
 */
#include "core/clocks/clocks.h"

#include <algorithm>
#include <cmath>

namespace hostcaps::clocks {

namespace {

constexpr double kMostMhz = 100000.0;

// An empty v changes nothing and the first figure present is taken as it is, so a total stays
// empty only if no processor gave one.
void Raise(std::optional<double>* to, const std::optional<double>& v) {
    if (v && (!*to || *v > **to)) *to = v;
}
void Lower(std::optional<double>* to, const std::optional<double>& v) {
    if (v && (!*to || *v < **to)) *to = v;
}

}  // namespace

std::optional<double> PlausibleMhz(const std::optional<double>& mhz) {
    if (!mhz || !std::isfinite(*mhz) || !(*mhz > 0) || *mhz > kMostMhz) return std::nullopt;
    return mhz;
}

FrequencyLeaf ReadFrequencyLeaf(platform::ProcessorServices& p) {
    FrequencyLeaf leaf;
    // CPUID leaf 0 gives the highest basic leaf in EAX; a leaf beyond it may answer with unrelated
    // data.
    if (!p.IsCpuidAvailable() || p.Cpuid(0).eax < 0x16u) return leaf;
    const platform::CpuidRegisters r = p.Cpuid(0x16u);
    // Bits 15:0 hold each figure; the rest are reserved.
    if (r.eax & 0xFFFFu) leaf.baseMhz = static_cast<double>(r.eax & 0xFFFFu);
    if (r.ebx & 0xFFFFu) leaf.maxMhz = static_cast<double>(r.ebx & 0xFFFFu);
    return leaf;
}

Clocks ClocksFromReading(const platform::ClockReading& reading, platform::ProcessorServices* leafSource) {
    Clocks c;
    c.per_cpu.reserve(reading.cpus.size());
    for (const platform::CpuClockReading& r : reading.cpus) {
        CpuClock cpu;
        cpu.cpu = r.cpu;
        cpu.current_mhz = PlausibleMhz(r.currentMhz);
        cpu.min_mhz = PlausibleMhz(r.minMhz);
        cpu.max_mhz = PlausibleMhz(r.maxMhz);
        // Limits the wrong way round are no limits.
        if (cpu.min_mhz && cpu.max_mhz && *cpu.min_mhz > *cpu.max_mhz) cpu.min_mhz = cpu.max_mhz = std::nullopt;
        cpu.governor = r.governor;
        Raise(&c.max_mhz, cpu.max_mhz);
        Lower(&c.min_mhz, cpu.min_mhz);
        Raise(&c.base_mhz, PlausibleMhz(r.baseMhz));
        c.per_cpu.push_back(std::move(cpu));
    }
    if ((!c.base_mhz || !c.max_mhz) && leafSource) {
        const FrequencyLeaf leaf = ReadFrequencyLeaf(*leafSource);
        if (!c.base_mhz) c.base_mhz = PlausibleMhz(leaf.baseMhz);
        if (!c.max_mhz) c.max_mhz = PlausibleMhz(leaf.maxMhz);
    }
    // A base above the highest clock is not a base.
    if (c.base_mhz && c.max_mhz && *c.base_mhz > *c.max_mhz) c.base_mhz = std::nullopt;
    // An explicit boost value wins, even false; noTurbo is its inverse, so noTurbo true gives
    // boost false.
    if (reading.boost)
        c.boost = reading.boost;
    else if (reading.noTurbo)
        c.boost = !*reading.noTurbo;
    return c;
}

Clocks ReadClocks() { return ClocksFromReading(platform::Clocks().Read(), &platform::Processor()); }

}  // namespace hostcaps::clocks
