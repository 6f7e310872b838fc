/* A stand-in for NVIDIA's management library: the exports the video-memory
 * reader uses, answering from a table that the test sets through
 * fake_nvml_configure while it keeps the library loaded itself. */
#include <string.h>

typedef struct {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
} FakeMemory;

enum { kMaxDevices = 4 };

static int g_initResult;
static unsigned g_deviceCount;
static FakeMemory g_memory[kMaxDevices];
static int g_displayActive = -1;
static char g_busIds[kMaxDevices][32];
static int g_initCalls;
static int g_shutdownCalls;

void fake_nvml_configure(int initResult, unsigned deviceCount, const unsigned long long* totals,
                         const unsigned long long* frees, int displayActive) {
    g_initResult = initResult;
    g_deviceCount = deviceCount > kMaxDevices ? kMaxDevices : deviceCount;
    memset(g_memory, 0, sizeof g_memory);
    for (unsigned i = 0; i < g_deviceCount; ++i) {
        g_memory[i].total = totals[i];
        g_memory[i].free = frees[i];
        g_memory[i].used = totals[i] - frees[i];
    }
    g_displayActive = displayActive;
    memset(g_busIds, 0, sizeof g_busIds);
    g_initCalls = 0;
    g_shutdownCalls = 0;
}

/* The PCI address of each device, as nvmlDeviceGetHandleByPciBusId_v2
 * takes it; a device without one is not found that way. */
void fake_nvml_set_bus_ids(unsigned count, const char* const* ids) {
    memset(g_busIds, 0, sizeof g_busIds);
    for (unsigned i = 0; i < count && i < kMaxDevices; ++i) strncpy(g_busIds[i], ids[i], sizeof g_busIds[i] - 1);
}

int fake_nvml_init_calls(void) { return g_initCalls; }
int fake_nvml_shutdown_calls(void) { return g_shutdownCalls; }

int nvmlInit_v2(void) {
    ++g_initCalls;
    return g_initResult;
}

int nvmlShutdown(void) {
    ++g_shutdownCalls;
    return 0;
}

int nvmlDeviceGetCount_v2(unsigned* count) {
    if (!count) return 1;
    *count = g_deviceCount;
    return 0;
}

/* Device handles are the addresses of the table rows. */
int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
    if (!device || index >= g_deviceCount) return 2;
    *device = &g_memory[index];
    return 0;
}

int nvmlDeviceGetHandleByPciBusId_v2(const char* busId, void** device) {
    if (!busId || !device) return 2;
    for (unsigned i = 0; i < g_deviceCount; ++i) {
        if (g_busIds[i][0] && strcmp(g_busIds[i], busId) == 0) {
            *device = &g_memory[i];
            return 0;
        }
    }
    return 6; /* NVML_ERROR_NOT_FOUND */
}

int nvmlDeviceGetMemoryInfo(void* device, FakeMemory* memory) {
    if (!device || !memory) return 2;
    *memory = *(FakeMemory*)device;
    return 0;
}

int nvmlDeviceGetDisplayActive(void* device, int* active) {
    if (!device || !active) return 2;
    *active = g_displayActive >= 0 && device == &g_memory[g_displayActive];
    return 0;
}
