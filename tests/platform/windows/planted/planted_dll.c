/* A library planted beside a program under a system library's name (one
 * build per name, PLANTED_<NAME>): the entries hostcaps looks up in it, each
 * with a fake result, and HostcapsPlanted, by which a test tells the plant
 * from the system's library. Plain C without windows.h, whose declarations
 * of these entries are imports. */
#include <stddef.h>

#define ENTRY __declspec(dllexport) __stdcall

__declspec(dllexport) int HostcapsPlanted(void) { return 1; }

#if defined(PLANTED_SHCORE)
/* 960 DPI: a scale of 10.0. */
long ENTRY GetDpiForMonitor(void* monitor, int type, unsigned* x, unsigned* y) {
    (void)monitor;
    (void)type;
    if (x) *x = 960;
    if (y) *y = 960;
    return 0;
}
#elif defined(PLANTED_USER32)
/* No monitor, no information, no mode. */
int ENTRY EnumDisplayMonitors(void* dc, void* clip, void* callback, ptrdiff_t data) {
    (void)dc;
    (void)clip;
    (void)callback;
    (void)data;
    return 0;
}
int ENTRY GetMonitorInfoW(void* monitor, void* info) {
    (void)monitor;
    (void)info;
    return 0;
}
int ENTRY EnumDisplaySettingsExW(const unsigned short* device, unsigned long mode, void* devmode, unsigned long flags) {
    (void)device;
    (void)mode;
    (void)devmode;
    (void)flags;
    return 0;
}
#elif defined(PLANTED_DXGI)
/* DXGI_ERROR_UNSUPPORTED: no adapters. */
long ENTRY CreateDXGIFactory1(const void* iid, void** factory) {
    (void)iid;
    if (factory) *factory = NULL;
    return (long)0x887A0004u;
}
#elif defined(PLANTED_DDRAW)
/* E_FAIL: no display. */
long ENTRY DirectDrawCreateEx(void* driver, void** object, const void* iid, void* outer) {
    (void)driver;
    (void)iid;
    (void)outer;
    if (object) *object = NULL;
    return (long)0x80004005u;
}
#endif
