/* A stand-in for NVIDIA's management library: the exports the video-memory
 * reader uses, answering from a table that the test sets through
 * fake_nvml_configure while it keeps the library loaded itself, with the
 * faults of a real one (fake_nvml_set_fault): a call that never returns
 * (until fake_nvml_release), a device count of 0xFFFFFFFF, errors.
 *
 * Loaded by a process the test only starts (by its soname, from
 * LD_LIBRARY_PATH), it takes its table from HOSTCAPS_FAKE_NVML:
 * "<fault>[ <PCI address>]", one device of 8 GiB (6 GiB free), the display
 * device, 42 % busy at 61 degrees, its clock 1815 MHz of 2520. */
#include <pthread.h>
#include <stdlib.h>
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

enum {
    kFaultNone,
    kFaultHangInit,     /* nvmlInit_v2 never returns */
    kFaultHangMemory,   /* nvmlDeviceGetMemoryInfo never returns for the last device */
    kFaultHugeCount,    /* 0xFFFFFFFF devices, each index answered */
    kFaultCountFails,   /* nvmlDeviceGetCount_v2 fails */
    kFaultMemoryFails,  /* nvmlDeviceGetMemoryInfo fails */
    kFaultHangShutdown, /* nvmlShutdown never returns */
    kFaultLiveFails,    /* the utilization, temperature and clock queries fail */
    kFaultHugeLive,     /* they answer 0xFFFFFFFF */
    kFaultHangLive,     /* nvmlDeviceGetUtilizationRates never returns */
};
/* What each device is doing: utilization, temperature, clock, max clock. */
static unsigned g_live[kMaxDevices][4];
static int g_fault;
static int g_calls; /* of the NVML entries */
static pthread_mutex_t g_hangLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_hangEnd = PTHREAD_COND_INITIALIZER;
static int g_released;
static int g_hanging;

/* Blocks until fake_nvml_release. */
static void Hang(void) {
    pthread_mutex_lock(&g_hangLock);
    ++g_hanging;
    pthread_cond_broadcast(&g_hangEnd);
    while (!g_released) pthread_cond_wait(&g_hangEnd, &g_hangLock);
    --g_hanging;
    pthread_cond_broadcast(&g_hangEnd);
    pthread_mutex_unlock(&g_hangLock);
}

static void Count(void) { __atomic_add_fetch(&g_calls, 1, __ATOMIC_SEQ_CST); }

void fake_nvml_set_fault(int fault) {
    pthread_mutex_lock(&g_hangLock);
    g_fault = fault;
    g_released = 0;
    pthread_mutex_unlock(&g_hangLock);
    __atomic_store_n(&g_calls, 0, __ATOMIC_SEQ_CST);
}

/* Lets every hung call return (an error) and waits until they have. */
void fake_nvml_release(void) {
    pthread_mutex_lock(&g_hangLock);
    g_released = 1;
    pthread_cond_broadcast(&g_hangEnd);
    while (g_hanging > 0) pthread_cond_wait(&g_hangEnd, &g_hangLock);
    pthread_mutex_unlock(&g_hangLock);
}

int fake_nvml_calls(void) { return __atomic_load_n(&g_calls, __ATOMIC_SEQ_CST); }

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
    memset(g_live, 0, sizeof g_live);
    g_initCalls = 0;
    g_shutdownCalls = 0;
}

/* The PCI address of each device, as nvmlDeviceGetHandleByPciBusId_v2
 * takes it; a device without one is not found that way. */
void fake_nvml_set_bus_ids(unsigned count, const char* const* ids) {
    memset(g_busIds, 0, sizeof g_busIds);
    for (unsigned i = 0; i < count && i < kMaxDevices; ++i) strncpy(g_busIds[i], ids[i], sizeof g_busIds[i] - 1);
}

void fake_nvml_set_live(unsigned index, unsigned busy, unsigned celsius, unsigned clock, unsigned maxClock) {
    if (index >= kMaxDevices) return;
    g_live[index][0] = busy;
    g_live[index][1] = celsius;
    g_live[index][2] = clock;
    g_live[index][3] = maxClock;
}

int fake_nvml_init_calls(void) { return g_initCalls; }
int fake_nvml_shutdown_calls(void) { return g_shutdownCalls; }

int nvmlInit_v2(void) {
    Count();
    ++g_initCalls;
    if (g_fault == kFaultHangInit) {
        Hang();
        return 999; /* NVML_ERROR_UNKNOWN */
    }
    return g_initResult;
}

int nvmlShutdown(void) {
    Count();
    ++g_shutdownCalls;
    if (g_fault == kFaultHangShutdown) Hang();
    return 0;
}

int nvmlDeviceGetCount_v2(unsigned* count) {
    Count();
    if (!count) return 1;
    if (g_fault == kFaultCountFails) return 999;
    *count = g_fault == kFaultHugeCount ? 0xFFFFFFFFu : g_deviceCount;
    return 0;
}

/* Device handles are the addresses of the table rows. */
int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
    Count();
    if (device && g_fault == kFaultHugeCount && g_deviceCount > 0) {
        *device = &g_memory[index % g_deviceCount];
        return 0;
    }
    if (!device || index >= g_deviceCount) return 2;
    *device = &g_memory[index];
    return 0;
}

int nvmlDeviceGetHandleByPciBusId_v2(const char* busId, void** device) {
    Count();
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
    Count();
    if (g_fault == kFaultHangMemory && g_deviceCount > 0 && device == &g_memory[g_deviceCount - 1]) {
        Hang();
        return 999;
    }
    if (g_fault == kFaultMemoryFails) return 999;
    if (!device || !memory) return 2;
    *memory = *(FakeMemory*)device;
    return 0;
}

int nvmlDeviceGetDisplayActive(void* device, int* active) {
    Count();
    if (!device || !active) return 2;
    /* With the huge count no device drives the display: every index is asked. */
    *active = g_fault != kFaultHugeCount && g_displayActive >= 0 && device == &g_memory[g_displayActive];
    return 0;
}

/* One of the live figures of a device (a row's address), or an error. */
static int Live(void* device, int which, unsigned* value) {
    Count();
    if (!device || !value) return 2;
    if (g_fault == kFaultHangLive && which == 0) {
        Hang();
        return 999;
    }
    if (g_fault == kFaultLiveFails) return 999;
    *value = g_fault == kFaultHugeLive ? 0xFFFFFFFFu : g_live[(FakeMemory*)device - g_memory][which];
    return 0;
}

typedef struct {
    unsigned gpu;
    unsigned memory;
} FakeUtilization;

int nvmlDeviceGetUtilizationRates(void* device, FakeUtilization* rates) {
    if (!rates) return 2;
    rates->memory = 0;
    return Live(device, 0, &rates->gpu);
}

int nvmlDeviceGetTemperature(void* device, int sensor, unsigned* celsius) {
    return sensor == 0 ? Live(device, 1, celsius) : 2;
}

int nvmlDeviceGetClockInfo(void* device, int type, unsigned* mhz) { return type == 0 ? Live(device, 2, mhz) : 2; }

int nvmlDeviceGetMaxClockInfo(void* device, int type, unsigned* mhz) { return type == 0 ? Live(device, 3, mhz) : 2; }

/* The table a process started by the test takes from its environment. */
__attribute__((constructor)) static void ConfigureFromEnvironment(void) {
    static const struct {
        const char* name;
        int fault;
    } kFaults[] = {
        {"none", kFaultNone},
        {"hang-init", kFaultHangInit},
        {"hang-memory", kFaultHangMemory},
        {"huge-count", kFaultHugeCount},
        {"count-fails", kFaultCountFails},
        {"memory-fails", kFaultMemoryFails},
        {"hang-shutdown", kFaultHangShutdown},
        {"live-fails", kFaultLiveFails},
        {"huge-live", kFaultHugeLive},
        {"hang-live", kFaultHangLive},
    };
    const char* text = getenv("HOSTCAPS_FAKE_NVML");
    if (!text) return;
    const unsigned long long total = 8ull << 30, free = 6ull << 30;
    fake_nvml_configure(0, 1, &total, &free, 0);
    fake_nvml_set_live(0, 42, 61, 1815, 2520);
    const char* space = strchr(text, ' ');
    const size_t length = space ? (size_t)(space - text) : strlen(text);
    for (size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i)
        if (strlen(kFaults[i].name) == length && strncmp(kFaults[i].name, text, length) == 0)
            g_fault = kFaults[i].fault;
    if (space) {
        const char* busId = space + 1;
        fake_nvml_set_bus_ids(1, &busId);
    }
}
