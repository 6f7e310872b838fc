// The feature-probe library of an ARM64 build. None of the eleven flags of
// the record exists on an ARM64 processor (they are x86 instruction sets and
// x86 state), so each reads 0; the probe succeeds when the kernel reports the
// processor's hardware capabilities (AT_HWCAP, never 0 on Linux: every ARM64
// processor it runs on has floating point), which is what a successful
// probe means here: the processor's features were read. Links nothing beyond
// libc, as the x86 probe.
#include <sys/auxv.h>

#include <cstring>

#include "featprobe/featprobe.h"

extern "C" __attribute__((visibility("default"))) int FeatProbe_Init(int version, FeatProbeInfo* info) {
    (void)version;
    if (!info) return 0;
    std::memset(info->words, 0, sizeof info->words);
    if (getauxval(AT_HWCAP) == 0) return 0;
    info->words[kFeatProbeSuccess] = 1;
    return 1;
}
