// The Wayland reading against weston of the tests' own (headless, at two
// sizes) with no X server reachable, and against a socket that never
// answers; where the variables name nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "display_test_servers.h"
#include "platform/display.h"
#include "platform/linux/display_linux.h"
#include "platform/posix/wayland/display_wayland.h"

namespace hostcaps::platform {
namespace {

using hostcaps::testing::DisplayNumber;
using hostcaps::testing::Footprint;
using hostcaps::testing::Mapped;
using hostcaps::testing::SilentServer;
using hostcaps::testing::Weston;

// The mode fields stay 0 when no object came back, so a failed create cannot pass for a real size.
// rgb holds the three colour masks ORed together.
struct Read {
    HRESULT created;
    MonitorStatus how;
    std::uint32_t width = 0, height = 0, bits = 0, rgb = 0;
    double seconds;
};

// A null display stands for an unset variable. The two strings can only be empty, not null, and
// must outlive the call, since the options keep bare pointers into them.
Read Create(const char* display, const std::string& wayland, const std::string& runtimeDir, double timeout = 5.0) {
    LinuxDisplayOptions options;
    options.displayName = display;
    options.waylandDisplay = wayland.c_str();
    options.runtimeDir = runtimeDir.c_str();
    options.timeoutSeconds = timeout;
    // A folder that does not exist and no NVML name keep the machine's own graphics card out of
    // the result.
    options.drmRoot = "/nonexistent/hostcaps/drm";
    options.nvmlLibrary = nullptr;
    IDirectDraw7* dd = nullptr;
    Read r;
    const auto start = std::chrono::steady_clock::now();
    r.created = CreateLinuxDirectDraw(options, &dd, &r.how);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (dd) {
        DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        EXPECT_EQ(dd->GetDisplayMode(&desc), kDdOk);
        r.width = desc.dwWidth;
        r.height = desc.dwHeight;
        r.bits = desc.ddpfPixelFormat.dwRGBBitCount;
        r.rgb = desc.ddpfPixelFormat.dwRBitMask | desc.ddpfPixelFormat.dwGBitMask | desc.ddpfPixelFormat.dwBBitMask;
        EXPECT_EQ(dd->Release(), 0u);
    }
    return r;
}

TEST(WaylandSocketPath, AbsoluteOrInTheRuntimeFolder) {
    EXPECT_EQ(WaylandSocketPath("wayland-0", "/run/user/1000"), "/run/user/1000/wayland-0");
    EXPECT_EQ(WaylandSocketPath("/tmp/w/sock", nullptr), "/tmp/w/sock");
    EXPECT_EQ(WaylandSocketPath("wayland-0", nullptr), "");
    // A runtime folder must itself be absolute; a relative one gives the empty path, the same
    // answer as no folder.
    EXPECT_EQ(WaylandSocketPath("wayland-0", "relative/dir"), "");
    EXPECT_EQ(WaylandSocketPath("", "/run/user/1000"), "");
    EXPECT_EQ(WaylandSocketPath(nullptr, "/run/user/1000"), "");
}

class WestonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Weston::Installed()) GTEST_SKIP() << "weston is not installed";
    }
};

TEST_F(WestonTest, TheCurrentModeOfTheFirstOutputWhereNoXServerAnswers) {
    // Held until the test ends, so that no Xvfb started by a test running beside this one can
    // begin to answer on the number.
    DisplayNumber nobody;  // a display number that no X server has
    const std::string noServer = ":" + std::to_string(nobody.number());
    // Two different sizes, so that a fixed default or a value kept from the first weston would
    // fail the second round.
    for (const auto& size : {std::pair<int, int>{1024, 768}, std::pair<int, int>{1366, 700}}) {
        Weston weston(size.first, size.second);
        ASSERT_TRUE(weston.running());
        SCOPED_TRACE(weston.socketName());
        // X unset, X empty and X named but dead must all lead to the Wayland answer. The cast
        // gives the list one element type, which a bare nullptr would prevent.
        for (const char* display : {static_cast<const char*>(nullptr), "", noServer.c_str()}) {
            SCOPED_TRACE(display ? display : "(unset)");
            const Read r = Create(display, weston.socketName(), weston.runtimeDir());
            ASSERT_EQ(r.created, kDdOk);
            EXPECT_EQ(r.how, MonitorStatus::kAnswered);
            EXPECT_EQ(r.width, static_cast<std::uint32_t>(size.first));
            EXPECT_EQ(r.height, static_cast<std::uint32_t>(size.second));
            EXPECT_EQ(r.bits, 32u);
            EXPECT_EQ(r.rgb, 0x00FFFFFFu);
        }
        // An absolute socket path needs no runtime folder.
        const Read absolute = Create(nullptr, weston.runtimeDir() + "/" + weston.socketName(), "");
        EXPECT_EQ(absolute.width, static_cast<std::uint32_t>(size.first));
        // Taken after the first calls, because the client library they load stays mapped. From
        // here on, 20 more creates may add neither a descriptor nor a mapping.
        const Footprint afterFirst;
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(Create(nullptr, weston.socketName(), weston.runtimeDir()).created, kDdOk);
        const Footprint now;
        EXPECT_EQ(now.descriptors, afterFirst.descriptors);
        EXPECT_EQ(now.mapped, afterFirst.mapped);
    }
    EXPECT_TRUE(Mapped("libwayland-client.so.0"));
}

TEST(WaylandDisplay, NoCompositorOrOneThatNeverAnswers) {
    char folder[] = "/tmp/hostcaps-wl-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const Footprint before;
    const Read none = Create(nullptr, "wayland-77", folder);
    EXPECT_EQ(none.how, MonitorStatus::kUnreachable);
    // Without a runtime folder the relative name gives no socket path, so this counts as no
    // display, while the call above had a path to try and found nobody there.
    EXPECT_EQ(Create(nullptr, "wayland-77", "").how, MonitorStatus::kNoDisplay);
    {
        // The inner block ends the server before the descriptors are compared and before rmdir,
        // which removes only an empty folder and so needs the socket file gone.
        SilentServer silent(std::string(folder) + "/silent");
        ASSERT_TRUE(silent.listening());
        const Read r = Create(nullptr, "silent", folder, 0.5);
        EXPECT_EQ(r.created, kDdErrNoDirectDrawHw);
        EXPECT_EQ(r.how, MonitorStatus::kTimedOut);
        // The lower limit shows that the call did wait for its 0.5 s, with 0.05 s of slack; the
        // upper one leaves a second for a busy machine.
        EXPECT_GE(r.seconds, 0.45);
        EXPECT_LT(r.seconds, 1.5);
    }
    EXPECT_EQ(Footprint().descriptors, before.descriptors);
    rmdir(folder);
}

}  // namespace
}  // namespace hostcaps::platform
