// The Linux display stand-in over real libX11: failed opens leave nothing
// loaded; against an Xvfb server of the test's own (when Xvfb is installed)
// the mode, the memory report and the clean-up on Release.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/kernel.h"
#include "platform/linux/display_x11.h"

namespace hostcaps::platform {
namespace {

// Used both for the installed check and for execv, which does not search PATH.
constexpr const char* kXvfb = "/usr/bin/Xvfb";
// 64 bits wide, so that 6 * kGiB does not wrap.
constexpr std::uint64_t kGiB = 1ull << 30;

// Looks for the text in the paths of the files mapped into this process. This sees a library
// whoever loaded it, and so backs up the loader's own count.
bool Mapped(const char* fragment) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

// The descriptor that opendir itself uses is counted too. It adds one to every result, so
// comparing two results is still exact. The entries for the directory and its parent are skipped.
int OpenFileCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// An Xvfb server on a free display number of its own choosing.
class Xvfb {
public:
    // Starts the server and waits until it has written its display number to a pipe, which also
    // shows that it is up. If a step fails, name_ stays empty and running() returns false, so
    // callers must check that before using name().
    explicit Xvfb(const char* screen, std::vector<std::string> extra = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        // The child inherits the write end across execv under the same number, so the number can
        // be passed as text.
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                          "-noreset", "-nolisten", "tcp"};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // These pointers refer to the strings in words, which must not change from here on.
        // Everything is built before fork, leaving the child only plain system calls to make.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execv(kXvfb, argv.data());
            // Leaves without running exit handlers or flushing the stdio buffers copied from the
            // test program.
            _exit(127);
        }
        // With the parent's copy closed, a child that dies early causes an end of file at once;
        // otherwise the loop would sit out its timeout.
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Waits up to ten seconds for each byte. The digits end at a newline, so "57\n" becomes
        // the name ":57".
        while (pid_ > 0 && poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~Xvfb() { Stop(); }
    // A copy would hold the same process id and stop the server a second time.
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Waits for the process to end, so the server is really gone on return. Clearing pid_ lets the
    // destructor call this again without effect after a test has stopped the server itself.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool running() const { return pid_ > 0 && !name_.empty(); }
    const char* name() const { return name_.c_str(); }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A fake DRM tree with one card of the given memory.
class FakeCard {
public:
    FakeCard(std::uint64_t total, std::uint64_t used) {
        // Must be a writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/hostcaps-drm-XXXXXX";
        root_ = mkdtemp(tmpl);
        const std::string device = root_ + "/card0/device";
        // mkdir makes one level at a time, so card0 has to come before its device directory.
        mkdir((root_ + "/card0").c_str(), 0755);
        mkdir(device.c_str(), 0755);
        // The temporary stream closes at the end of the statement, so the figure is on disk before
        // anyone reads it.
        std::ofstream(device + "/mem_info_vram_total") << total << "\n";
        std::ofstream(device + "/mem_info_vram_used") << used << "\n";
    }
    ~FakeCard() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Points the memory sources at places that do not exist, which keeps a real graphics card in the
// host out of the results. Tests then override just the option they are about.
X11DisplayOptions Options(const char* displayName) {
    X11DisplayOptions o;
    o.displayName = displayName;
    o.drmRoot = "/nonexistent/hostcaps/drm";
    o.nvmlLibrary = "libhostcaps-no-such-nvml.so.1";
    return o;
}

TEST(X11DirectDraw, FailedOpensLeaveNothingLoadedOrOpen) {
    // If something else had already mapped libX11, finding it afterwards would prove nothing, so
    // that check is then left out.
    const bool x11Before = Mapped("libX11.so");
    const std::size_t librariesBefore = OpenLibraryCount();
    const int filesBefore = OpenFileCount();
    X11DisplayOptions missingLibrary = Options(":0");
    missingLibrary.x11Library = "libhostcaps-no-such-X11.so.6";
    const struct {
        const char* label;
        X11DisplayOptions options;
    } cases[] = {
        {"no display name", Options(nullptr)},
        {"empty display name", Options("")},
        {"no server on that display", Options(":64999")},
        {"malformed display name", Options("no-such-host-\x01:::")},
        {"libX11 missing", missingLibrary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A non-null start value shows that a failed create clears the pointer itself.
        IDirectDraw7* object = reinterpret_cast<IDirectDraw7*>(0x1);
        EXPECT_EQ(CreateX11DirectDraw(c.options, &object), DDERR_NODIRECTDRAWHW);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(OpenLibraryCount(), librariesBefore);
        EXPECT_EQ(OpenFileCount(), filesBefore);
        if (!x11Before) {
            EXPECT_FALSE(Mapped("libX11.so"));
        }
    }
}

TEST(X11DirectDraw, CreateAcceptsOnlyTheActiveDriverAndIDirectDraw7) {
    // Serves as an unknown interface in one call and as an unknown driver in another.
    const GUID other = {0x12345678u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    int outer = 0;
    IDirectDraw7* object = nullptr;
    EXPECT_EQ(NativeDisplay().DirectDrawCreateEx(nullptr, nullptr, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(NativeDisplay().DirectDrawCreateEx(nullptr, &object, other, nullptr), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(NativeDisplay().DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, &outer), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(NativeDisplay().DirectDrawCreateEx(&other, &object, IID_IDirectDraw7, nullptr),
              DDERR_INVALIDDIRECTDRAWGUID);
    EXPECT_EQ(object, nullptr);
}

class X11DirectDrawServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        signal(SIGPIPE, SIG_IGN);  // as in Python: a lost server is an error, not a signal
    }
};

struct Mode {
    std::uint32_t width, height, bits;
};

Mode ReadMode(IDirectDraw7* dd) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    // The size has to be set before the call, because GetDisplayMode refuses a description whose
    // size is wrong.
    desc.dwSize = sizeof desc;
    EXPECT_EQ(dd->GetDisplayMode(&desc), DD_OK);
    return {desc.dwWidth, desc.dwHeight, desc.ddpfPixelFormat.dwRGBBitCount};
}

TEST_F(X11DirectDrawServer, ReportsTheModeAndTheClampedMemoryAndLeavesNothingBehind) {
    Xvfb server("1024x768x24");
    ASSERT_TRUE(server.running());
    // The total is too large for a 32-bit field while the free amount, 6 - 3 = 3 GiB, still fits,
    // so one card covers both the clamped and the exact case.
    FakeCard card(6 * kGiB, 3 * kGiB);
    X11DisplayOptions options = Options(server.name());
    options.drmRoot = card.root();
    // The baselines are taken once the server is up, so they cover only what the display object
    // opens.
    const std::size_t librariesBefore = OpenLibraryCount();
    const bool x11Before = Mapped("libX11.so");
    const int filesBefore = OpenFileCount();

    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(CreateX11DirectDraw(options, &dd), DD_OK);
    ASSERT_NE(dd, nullptr);
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    ASSERT_EQ(dd->GetDisplayMode(&desc), DD_OK);
    EXPECT_EQ(desc.dwWidth, 1024u);
    EXPECT_EQ(desc.dwHeight, 768u);
    EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, 32u);  // depth 24 is stored in 32 bits
    // Bytes per row: 1024 pixels of 4 bytes each.
    EXPECT_EQ(desc.lPitch, 4096);
    // Together the three colour masks cover the low 24 bits; the top byte of each pixel carries no
    // colour.
    EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask | desc.ddpfPixelFormat.dwGBitMask | desc.ddpfPixelFormat.dwBBitMask,
              0x00FFFFFFu);

    DDCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    ASSERT_EQ(dd->GetCaps(&caps, nullptr), DD_OK);
    // 6 GiB is 0x180000000, which needs 33 bits, so the largest 32-bit value is reported instead
    // of the wrapped 0x80000000.
    EXPECT_EQ(caps.dwVidMemTotal, 0xFFFFFFFFu);  // 6 GiB
    EXPECT_EQ(caps.dwVidMemFree, 0xC0000000u);   // 3 GiB

    DDSCAPS2 local{DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM, 0, 0, 0};
    std::uint32_t total = 0, free = 0;
    ASSERT_EQ(dd->GetAvailableVidMem(&local, &total, &free), DD_OK);
    EXPECT_EQ(total, 0xFFFFFFFFu);
    EXPECT_EQ(free, 0xC0000000u);
    // The card's memory all counts as local, so asking for the non-local kind succeeds with a
    // total of zero.
    DDSCAPS2 nonLocal{DDSCAPS_VIDEOMEMORY | DDSCAPS_NONLOCALVIDMEM, 0, 0, 0};
    ASSERT_EQ(dd->GetAvailableVidMem(&nonLocal, &total, &free), DD_OK);
    EXPECT_EQ(total, 0u);

    // Descriptions of the wrong size are refused and left alone.
    desc.dwSize = 100;
    // A marker value: if it is still 7 after the refused call, the description was not written to.
    desc.dwWidth = 7;
    EXPECT_EQ(dd->GetDisplayMode(&desc), DDERR_INVALIDPARAMS);
    EXPECT_EQ(desc.dwWidth, 7u);
    caps.dwSize = 0;
    EXPECT_EQ(dd->GetCaps(&caps, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd->GetCaps(nullptr, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd->GetAvailableVidMem(nullptr, &total, &free), DDERR_INVALIDPARAMS);

    // Zero means that the last reference is gone, so the library and the connection must be
    // released by the time this returns.
    EXPECT_EQ(dd->Release(), 0u);
    EXPECT_EQ(OpenLibraryCount(), librariesBefore);
    EXPECT_EQ(OpenFileCount(), filesBefore);  // the connection is closed
    if (!x11Before) {
        EXPECT_FALSE(Mapped("libX11.so"));
        EXPECT_FALSE(Mapped("libXrandr.so"));
    }
}

TEST_F(X11DirectDrawServer, ModeWithAndWithoutRandr) {
    // Each row brings its own server and RandR library name. All of them must open, because a
    // missing library or extension only changes where the size comes from. The last row also
    // expects 32 bits for depth 24.
    const struct {
        const char* label;
        const char* screen;
        std::vector<std::string> serverArguments;
        const char* xrandrLibrary;
        Mode expected;
    } cases[] = {
        {"16-bit server with RandR", "800x600x16", {}, "libXrandr.so.2", {800, 600, 16}},
        {"without the RandR library: the screen's size", "800x600x16", {}, "libhostcaps-no-such-Xrandr.so.2",
         {800, 600, 16}},
        {"server without the RandR extension", "640x480x24", {"-extension", "RANDR"}, "libXrandr.so.2",
         {640, 480, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t librariesBefore = OpenLibraryCount();
        Xvfb server(c.screen, c.serverArguments);
        ASSERT_TRUE(server.running());
        X11DisplayOptions options = Options(server.name());
        options.xrandrLibrary = c.xrandrLibrary;
        IDirectDraw7* dd = nullptr;
        ASSERT_EQ(CreateX11DirectDraw(options, &dd), DD_OK);
        const Mode mode = ReadMode(dd);
        EXPECT_EQ(mode.width, c.expected.width);
        EXPECT_EQ(mode.height, c.expected.height);
        EXPECT_EQ(mode.bits, c.expected.bits);
        // Comes before the server's destructor at the end of the pass, so the connection closes
        // while the server is still running.
        dd->Release();
        EXPECT_EQ(OpenLibraryCount(), librariesBefore);
    }
}

// Xlib's default reaction to a broken connection is to exit the process, so reaching the last line
// is itself part of the result.
TEST_F(X11DirectDrawServer, LostServerFailsTheQueriesInsteadOfEndingTheProcess) {
    Xvfb server("1024x768x24");
    ASSERT_TRUE(server.running());
    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(CreateX11DirectDraw(Options(server.name()), &dd), DD_OK);
    // Returns only after the server has exited, so the next query is certain to meet a dead
    // connection.
    server.Stop();
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    // Any failure code will do.
    EXPECT_NE(dd->GetDisplayMode(&desc), DD_OK);
    // Release must still bring the count to zero when there is no server left to talk to.
    EXPECT_EQ(dd->Release(), 0u);
}

}  // namespace
}  // namespace hostcaps::platform
