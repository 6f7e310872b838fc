// DirectDraw 7 itself (Wine's here): the snapshot reads the display mode;
// DXGI's adapters and the monitor calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/display/display_list.h"
#include "core/display/render_snapshot.h"
#include "core/gpu/gpus.h"
#include "platform/adapters.h"
#include "platform/windows/directdraw.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {
namespace {

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsDisplay, SnapshotReadsTheDisplayMode) {
    RenderCap* record = display::SnapshotRenderCap();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, display::ProcessRenderCap());
    EXPECT_GT(record->screenWidth, 0);
    EXPECT_GT(record->screenHeight, 0);
    const char* display = std::getenv("DISPLAY");
    // The mode a caller set the display to (xvfb_display_check.py), as
    // WIDTHxHEIGHTxBITS.
    const char* expected = std::getenv("HOSTCAPS_EXPECT_DISPLAY_MODE");
    int width = 0, height = 0, bits = 0;
    if (expected && *expected) {
        ASSERT_EQ(std::sscanf(expected, "%dx%dx%d", &width, &height, &bits), 3) << expected;
        EXPECT_EQ(record->screenWidth, width);
        EXPECT_EQ(record->screenHeight, height);
        EXPECT_EQ(record->colorDepth, bits);
    } else if (UnderWine() && (!display || !*display)) {
        // Wine's null display driver.
        EXPECT_EQ(record->screenWidth, 1024);
        EXPECT_EQ(record->screenHeight, 768);
        EXPECT_EQ(record->colorDepth, 32);
    } else {
        EXPECT_TRUE(record->colorDepth == 8 || record->colorDepth == 16 || record->colorDepth == 24 ||
                    record->colorDepth == 32)
            << record->colorDepth;
    }
}

TEST(WindowsDisplay, DescriptionsHaveTheSdkSizes) {
    DirectDrawRef dd;
    const HRESULT hr = NativeDisplay().DirectDrawCreateEx(nullptr, dd.Receive(), kIidDirectDraw7, nullptr);
    ASSERT_TRUE(Succeeded(hr)) << std::hex << hr;
    ASSERT_TRUE(dd);
    DDSURFACEDESC2 mode{};
    mode.dwSize = sizeof mode;
    EXPECT_EQ(dd->GetDisplayMode(&mode), kDdOk);
    // A description of another size is refused: the size field is checked.
    DDSURFACEDESC2 wrong{};
    wrong.dwSize = sizeof wrong - 4;
    EXPECT_TRUE(Failed(dd->GetDisplayMode(&wrong)));
}

TEST(WindowsDisplay, DxgiListsTheAdaptersWineReports) {
    const std::vector<AdapterRecord> adapters = NativeAdapters().ListAdapters();
    const char* display = std::getenv("DISPLAY");
    if (!UnderWine()) {
        for (const AdapterRecord& a : adapters) EXPECT_FALSE(a.name.empty());
        return;
    }
    if (!display || !*display) {
        // Wine's null display driver has no 3-D device: CreateDXGIFactory1
        // fails (DXGI_ERROR_UNSUPPORTED), and there is no adapter.
        EXPECT_TRUE(adapters.empty());
        EXPECT_TRUE(gpu::ListGpus().empty());
        return;
    }
    // With an X server Wine lists one adapter for its OpenGL renderer, when
    // the host has OpenGL for this program's width (the caller says,
    // xvfb_display_check.py); a renderer it does not know (Xvfb's Mesa) it
    // describes as this card, with memory figures of its own making.
    const char* expected = std::getenv("HOSTCAPS_EXPECT_GPUS");
    if (expected && std::strcmp(expected, "0") == 0) {
        EXPECT_TRUE(adapters.empty());
        return;
    }
    ASSERT_EQ(adapters.size(), 1u);
    const AdapterRecord& a = adapters[0];
    EXPECT_EQ(a.name, "NVIDIA GeForce GTX 470");
    EXPECT_EQ(a.vendorId, 0x10DEu);
    EXPECT_EQ(a.deviceId, 0x06CDu);
    EXPECT_TRUE(a.boot);
    EXPECT_GT(a.vramBytes.value_or(0), 0u);
    EXPECT_TRUE(a.sharedBytes.has_value());
    // The memory in use and the budget, where Wine's DXGI gives them: no
    // more in use than there is.
    std::printf("in use %lld, free %lld of %lld bytes\n", static_cast<long long>(a.vramUsedBytes.value_or(-1)),
                static_cast<long long>(a.vramFreeBytes.value_or(-1)), static_cast<long long>(a.vramBytes.value_or(0)));
    if (a.vramUsedBytes) {
        EXPECT_LE(*a.vramUsedBytes, *a.vramBytes);
    }
    EXPECT_TRUE(a.driver.empty());
    EXPECT_EQ(a.integrated, std::nullopt);
    const std::vector<gpu::Gpu> gpus = gpu::ListGpus();
    ASSERT_EQ(gpus.size(), 1u);
    EXPECT_EQ(gpus[0].vendor, "NVIDIA");
    EXPECT_EQ(gpus[0].vramBytes, a.vramBytes);  // all of it, past 4 GiB where Wine says so
}

// The monitor calls as Wine answers them: one monitor per display, the
// primary at the desktop's origin, its mode that of DirectDraw.
TEST(WindowsDisplay, MonitorsWithTheDisplaysModeAndThePrimaryFirst) {
    const MonitorList list = display::ListDisplays();
    ASSERT_EQ(list.status, MonitorStatus::kAnswered);
    ASSERT_GE(list.monitors.size(), 1u);
    const MonitorInfo& primary = list.monitors.front();
    EXPECT_TRUE(primary.primary);
    int primaries = 0;
    for (const MonitorInfo& m : list.monitors) {
        SCOPED_TRACE(m.name);
        primaries += m.primary;
        EXPECT_EQ(m.name.rfind("\\\\.\\DISPLAY", 0), 0u);  // \\.\DISPLAYn
        EXPECT_GT(m.width, 0u);
        EXPECT_GT(m.height, 0u);
        EXPECT_TRUE(m.rotation == 0 || m.rotation == 90 || m.rotation == 180 || m.rotation == 270);
        EXPECT_GT(m.scale, 0.0);
        EXPECT_TRUE(m.refreshHz == 0 || m.refreshHz >= 1) << m.refreshHz;
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(primary.x, 0);
    EXPECT_EQ(primary.y, 0);
    const RenderCap* record = display::SnapshotRenderCap();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(static_cast<int>(primary.width), record->screenWidth);
    EXPECT_EQ(static_cast<int>(primary.height), record->screenHeight);
    EXPECT_EQ(static_cast<int>(primary.bitsPerPixel), record->colorDepth);
    EXPECT_EQ(primary.scale, 1.0);  // 96 DPI: Wine's default
}

}  // namespace
}  // namespace hostcaps::platform
