/*
 * Copies the identified name and the measured clock into a fixed-size record, and touches nothing
 * on other processors.
 */
#include "core/cpu/arm64/snapshot.h"

#include <cstring>

#include "core/cpu/arm64/clock.h"
#include "core/cpu/arm64/identity.h"

namespace hostcaps::cpu::arm64 {

void FillCPUState(CPUState* state) {
    platform::Arm64ProcessorServices& cpu = platform::Arm64Processor();
    if (!cpu.IsArm64()) return;
    const Identity identity = IdentifyArm64(platform::Arm64System(), cpu);
    // One byte is kept for the terminator: a name as long as the whole array is already cut by
    // one.
    std::size_t n = identity.name.size() < sizeof state->name ? identity.name.size() : sizeof state->name - 1;
    // A name cut short ends before a character, not inside one.
    if (n < identity.name.size())
        while (n > 0 && (static_cast<unsigned char>(identity.name[n]) & 0xC0) == 0x80) --n;
    std::memcpy(state->name, identity.name.data(), n);
    state->name[n] = 0;
    state->clock = MeasureClockMHz(cpu);
}

}  // namespace hostcaps::cpu::arm64
