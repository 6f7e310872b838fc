/* The feature-probe library's interface: the record exchanged with
 * FeatProbe_Init. Plain C so that the library and its caller agree on the
 * layout whatever they are built with. */
#ifndef HOSTCAPS_FEATPROBE_H
#define HOSTCAPS_FEATPROBE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Words 0 to 38 are 32-bit; the last two hold the caller's buffers. On a
 * 32-bit target the record is 41 words (164 bytes); on a 64-bit one the two
 * addresses are pointer-sized and pointer-aligned. */
typedef struct FeatProbeInfo {
    uint32_t words[39];
    void* buffer16;  /* 16 bytes of the caller */
    void* buffer512; /* 512 bytes of the caller, 16-byte aligned (FXSAVE area) */
} FeatProbeInfo;

enum {
    kFeatProbeSuccess = 0,
    kFeatProbeMMX = 3,
    kFeatProbeSSE = 4,
    kFeatProbeSSE2 = 5,
    kFeatProbePNI = 6,
    kFeatProbeSSEMMXExt = 7,
    kFeatProbe3DNow = 8,
    kFeatProbeExt3DNow = 9,
    kFeatProbeHT = 10,
    kFeatProbeDAZ = 11,
    kFeatProbeRDTSC = 12,
    kFeatProbeCMOV = 13
};

/* The export looked up by name; the first argument is 1. */
typedef int (*FeatProbeInitFunction)(int version, FeatProbeInfo* info);
#define FEATPROBE_INIT_NAME "FeatProbe_Init"

#ifdef __cplusplus
}
#endif

#endif
