/* Feature-probe libraries for the snapshot tests, one behaviour per build
 * (PROBE_KIND). Each is built as FeatProbe.so.1 in a folder of its own. */
#include <stdint.h>
#include <string.h>

#include "featprobe/featprobe.h"

#define EXPORT __attribute__((visibility("default")))

#define PROBE_ALTERNATE 1  /* success; flags 2,0,1,0,1,...; words 1, 2, 14 set */
#define PROBE_WORD0_ZERO 2 /* no success word, every flag word 1 */
#define PROBE_NO_EXPORT 3  /* the export is missing */
#define PROBE_CONTRACT 4   /* checks how it was called, reports in words 3, 4 */

#if PROBE_KIND == PROBE_NO_EXPORT
EXPORT int FeatProbe_Other(int version, FeatProbeInfo* info) {
    (void)version;
    info->words[0] = 1;
    return 1;
}
#else
EXPORT int FeatProbe_Init(int version, FeatProbeInfo* info) {
#if PROBE_KIND == PROBE_ALTERNATE
    static const uint32_t flags[11] = {2, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    (void)version;
    info->words[0] = 1;
    info->words[1] = 9;
    info->words[2] = 9;
    info->words[14] = 9;
    memcpy(&info->words[3], flags, sizeof flags);
    return 1;
#elif PROBE_KIND == PROBE_WORD0_ZERO
    int i;
    (void)version;
    info->words[0] = 0;
    for (i = 3; i <= 13; ++i) info->words[i] = 1;
    return 1;
#elif PROBE_KIND == PROBE_CONTRACT
    uint32_t failures = 0;
    int i;
    if (version != 1) failures |= 1u << 0;
    for (i = 0; i < 39; ++i)
        if (i != 15 && info->words[i] != 0) failures |= 1u << 1;
    if (!info->buffer16) failures |= 1u << 2;
    if (!info->buffer512) failures |= 1u << 3;
    if (((uintptr_t)info->buffer512 & 15u) != 0) failures |= 1u << 4;
    if (((uintptr_t)info->buffer16 & 15u) != 0) failures |= 1u << 5;
    /* The whole of both buffers is the library's to use. */
    if (info->buffer16) memset(info->buffer16, 0xA5, 16);
    if (info->buffer512) memset(info->buffer512, 0x5A, 512);
    info->words[0] = 1;
    info->words[3] = failures == 0 ? 1u : 0u;
    info->words[4] = failures;
    return 1;
#else
#error unknown PROBE_KIND
#endif
}
#endif
