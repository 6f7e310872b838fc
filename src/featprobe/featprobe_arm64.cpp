// The feature-probe library of an ARM64 build. None of the eleven flags of
// the record exists on an ARM64 processor (each is an x86 instruction set or
// x86 state), and the probe knows that without asking the processor: it
// answers with every flag 0, and succeeds, as the x86 probe does on any
// processor that executes CPUID. Links nothing beyond libc, as the x86
// probe.
#include <cstring>

#include "featprobe/featprobe.h"

extern "C" __attribute__((visibility("default"))) int FeatProbe_Init(int version, FeatProbeInfo* info) {
    (void)version;
    if (!info) return 0;
    std::memset(info->words, 0, sizeof info->words);
    info->words[kFeatProbeSuccess] = 1;
    return 1;
}
