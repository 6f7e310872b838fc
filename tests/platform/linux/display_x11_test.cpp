// The Linux display stand-in over real libX11: the library holder loads once
// and repeated creates add nothing after the first; failed opens leave no
// connection; against an Xvfb server of the test's own (when Xvfb is
// installed) the mode, the memory report and the clean-up on Release.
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/kernel.h"
#include "platform/linux/display_x11.h"
#include "platform/loader.h"

namespace hostcaps::platform {
namespace {

// An absolute path, because execv does not search PATH. The fixture's check for an installed
// server tests the same path.
constexpr const char* kXvfb = "/usr/bin/Xvfb";
// The 64-bit literal matters: 6 * kGiB does not fit in 32 bits.
constexpr std::uint64_t kGiB = 1ull << 30;

// Looks for the fragment anywhere in a line of the process's memory map, so "libX11.so" also finds
// a versioned file such as libX11.so.6.
bool Mapped(const char* fragment) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

// The files mapped into the process (libraries among them), without the
// anonymous mappings that the allocator makes and gives back.
std::set<std::string> MappedFiles() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the last column, and no column before it contains a slash, so the first
        // slash starts it. Entries such as [heap] have none and are left out. The set folds the
        // several segments of one library into one name.
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos) files.insert(line.substr(slash));
    }
    return files;
}

// The descriptor that opendir itself holds is in the count each time. The number is therefore
// meant for comparison with another result of this function, not as an absolute count.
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
    // Starts the server and reads back the display number that it writes to the pipe. The
    // constructor reports no failure of its own: a failed pipe or fork, or a server that dies
    // early, leaves the name empty, so callers must check running() first.
    explicit Xvfb(const char* screen, std::vector<std::string> extra = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        // The write end goes to the server by number. It survives the exec because pipe() does not
        // set close-on-exec.
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> words = {"Xvfb", "-displayfd", fd,          "-screen", "0",
                                          screen, "-noreset",   "-nolisten", "tcp"};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // argv points into the strings of words, so words must not change from here on. Both are
        // built before the fork, which leaves the child with little more than system calls to
        // make.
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
            // Reached only when the exec failed. _exit skips the exit handlers and destructors
            // that the child copied from the test process.
            _exit(127);
        }
        // The parent has to drop its copy of the write end. Otherwise a server that died without
        // reporting would cause no end of file, and the loop below would sit out its whole wait.
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Takes one byte at a time and waits up to 10 seconds for each. A newline, an end of file
        // or a read error ends the loop: "7" and a newline give the name ":7".
        while (pid_ > 0 && poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Waits for the server to be gone, so its end of each connection is closed on return. Setting
    // pid_ to -1 makes a second call harmless, which matters because the destructor calls this
    // again and the system may have reused the process id.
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
    // Lays out card0/device with the two files in which the amdgpu driver reports video memory, as
    // decimal byte counts. A create finds the card when drmRoot is set to root().
    FakeCard(std::uint64_t total, std::uint64_t used) {
        char tmpl[] = "/tmp/hostcaps-drm-XXXXXX";
        root_ = mkdtemp(tmpl);
        const std::string device = root_ + "/card0/device";
        mkdir((root_ + "/card0").c_str(), 0755);
        mkdir(device.c_str(), 0755);
        // Each stream is a temporary that is closed at the end of its statement, so the files are
        // complete before a create reads them.
        std::ofstream(device + "/mem_info_vram_total") << total << "\n";
        std::ofstream(device + "/mem_info_vram_used") << used << "\n";
    }
    ~FakeCard() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Keeps the pointer and not a copy of the name: the string behind displayName must outlive the
// options. A null libraries stands for the holder shared by the process.
X11DisplayOptions Options(const char* displayName, X11Libraries* libraries = nullptr) {
    X11DisplayOptions o;
    o.displayName = displayName;
    o.libraries = libraries;
    // Neither this folder nor the library below exists, so no memory figures come from the
    // machine's real adapter unless a test sets another root.
    o.drmRoot = "/nonexistent/hostcaps/drm";
    o.nvmlLibrary = "libhostcaps-no-such-nvml.so.1";
    return o;
}

// What a create may leave in the process: library handles, open files (a
// connection among them) and mapped files.
struct Footprint {
    // The initialisers take the readings, so declaring a Footprint is the measurement, and where
    // it is declared decides what is counted.
    std::size_t libraries = OpenLibraryCount();
    int files = OpenFileCount();
    std::set<std::string> mapped = MappedFiles();
};

// Measures on entry and compares with the earlier reading. Both must be taken in the same state,
// for instance with no display object alive, or an open connection would show up as a difference.
void ExpectSameFootprint(const Footprint& expected) {
    const Footprint now;
    EXPECT_EQ(now.libraries, expected.libraries);
    EXPECT_EQ(now.files, expected.files);
    EXPECT_EQ(now.mapped, expected.mapped);
}

constexpr const char* kMissingX11 = "libhostcaps-no-such-X11.so.6";
constexpr const char* kMissingXrandr = "libhostcaps-no-such-Xrandr.so.2";

TEST(X11Libraries, LoadOnceAtTheFirstNeedAndGiveTheHandlesBackWithTheHolder) {
    // Something else in the process may have libX11 mapped already. Giving back this holder's
    // handles would not unmap it then, so the checks for unmapping depend on this flag.
    const bool x11Before = Mapped("libX11.so");
    const std::size_t librariesBefore = OpenLibraryCount();
    // The handle counts follow from the order of loading: libX11 comes first and is required,
    // libXrandr is optional. A missing libXrandr leaves 1 handle and a usable table; a missing
    // libX11 leaves 0.
    const struct {
        const char* label;
        const char* x11;
        const char* xrandr;
        bool usable;
        std::size_t handles;
    } cases[] = {
        {"both libraries", kX11Library, kXrandrLibrary, true, 2},
        {"without libXrandr", kX11Library, kMissingXrandr, true, 1},
        {"without libX11: libXrandr is not loaded either", kMissingX11, kXrandrLibrary, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            X11Libraries holder(c.x11, c.xrandr);
            EXPECT_EQ(OpenLibraryCount(), librariesBefore);  // nothing before the first need
            const X11Libraries::Api* first = holder.Acquire();
            EXPECT_EQ(first != nullptr, c.usable);
            EXPECT_EQ(OpenLibraryCount(), librariesBefore + c.handles);
            const std::set<std::string> mapped = MappedFiles();
            // Further calls must return the same table and open no more handles, which the two
            // checks after the loop confirm.
            for (int i = 0; i < 20; ++i) EXPECT_EQ(holder.Acquire(), first);
            EXPECT_EQ(OpenLibraryCount(), librariesBefore + c.handles);
            EXPECT_EQ(MappedFiles(), mapped);
        }
        // The holder's scope has ended, so its destructor must have returned the 1 or 2 handles
        // that it took.
        EXPECT_EQ(OpenLibraryCount(), librariesBefore);
        if (!x11Before) {
            EXPECT_FALSE(Mapped("libX11.so"));
            EXPECT_FALSE(Mapped("libXrandr.so"));
        }
    }
    EXPECT_EQ(&ProcessX11Libraries(), &ProcessX11Libraries());
}

TEST(X11DirectDraw, FailedOpensLeaveNoConnectionAndAddNothingAfterTheFirst) {
    const bool x11Before = Mapped("libX11.so");
    const std::size_t librariesBefore = OpenLibraryCount();
    const int filesBefore = OpenFileCount();
    X11Libraries present(kX11Library, kXrandrLibrary);
    X11Libraries missing(kMissingX11, kXrandrLibrary);
    // The order of the cases matters. Both holders live through the whole loop, so once a case has
    // made the first one load, the library count stays above librariesBefore. The cases that must
    // load nothing therefore come first.
    const struct {
        const char* label;
        X11DisplayOptions options;
        bool loads;  // the create needs the libraries
    } cases[] = {
        {"no display name", Options(nullptr, &present), false},
        {"empty display name", Options("", &present), false},
        {"libX11 missing", Options(":0", &missing), false},
        {"no server on that display", Options(":64999", &present), true},
        {"malformed display name", Options("no-such-host-\x01:::", &present), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A non-null marker that is never dereferenced: finding nullptr afterwards proves that the
        // failed create cleared the pointer itself.
        IDirectDraw7* object = reinterpret_cast<IDirectDraw7*>(0x1);
        EXPECT_EQ(CreateX11DirectDraw(c.options, &object), kDdErrNoDirectDrawHw);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(OpenFileCount(), filesBefore);  // no connection left
        if (!c.loads) {
            EXPECT_EQ(OpenLibraryCount(), librariesBefore);
            if (!x11Before) {
                EXPECT_FALSE(Mapped("libX11.so"));
            }
        }
        // The first attempt may load libraries that the holder keeps, so the base is taken after
        // it and the five repeats are measured against that.
        const Footprint afterFirst;
        for (int i = 0; i < 5; ++i) {
            object = reinterpret_cast<IDirectDraw7*>(0x1);
            EXPECT_EQ(CreateX11DirectDraw(c.options, &object), kDdErrNoDirectDrawHw);
            EXPECT_EQ(object, nullptr);
        }
        ExpectSameFootprint(afterFirst);
    }
}

// Each call has one wrong argument and the rest right, so the result code shows which check
// refused it: the missing result pointer, the interface, the aggregation, then the driver.
TEST(X11DirectDraw, CreateAcceptsOnlyTheActiveDriverAndIDirectDraw7) {
    // An arbitrary identifier, used once as the interface and once as the driver.
    const GUID other = {0x12345678u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    int outer = 0;
    IDirectDraw7* object = nullptr;
    EXPECT_EQ(NativeDisplay().DirectDrawCreateEx(nullptr, nullptr, kIidDirectDraw7, nullptr), kDdErrInvalidParams);
    EXPECT_EQ(NativeDisplay().DirectDrawCreateEx(nullptr, &object, other, nullptr), kENoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(NativeDisplay().DirectDrawCreateEx(nullptr, &object, kIidDirectDraw7, &outer), kClassENoAggregation);
    EXPECT_EQ(NativeDisplay().DirectDrawCreateEx(&other, &object, kIidDirectDraw7, nullptr),
              kDdErrInvalidDirectDrawGuid);
    EXPECT_EQ(object, nullptr);
}

class X11DirectDrawServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        signal(SIGPIPE, SIG_IGN);  // as in Python: a lost server is an error, not a signal
    }
};

struct Mode {
    std::uint32_t width, height, bits;
};

// Asks with a zeroed description whose dwSize is filled in, because a description of the wrong
// size is refused. The caller keeps ownership of the object.
Mode ReadMode(IDirectDraw7* dd) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    EXPECT_EQ(dd->GetDisplayMode(&desc), kDdOk);
    return {desc.dwWidth, desc.dwHeight, desc.ddpfPixelFormat.dwRGBBitCount};
}

TEST_F(X11DirectDrawServer, ReportsTheModeAndTheClampedMemoryAndLeavesNothingBehind) {
    Xvfb server("1024x768x24");
    ASSERT_TRUE(server.running());
    FakeCard card(6 * kGiB, 3 * kGiB);
    X11DisplayOptions options = Options(server.name());  // the process-wide libraries
    options.drmRoot = card.root();
    const int filesBefore = OpenFileCount();
    {
        // The first create loads the libraries; what it leaves is the base
        // that later creates must not add to.
        IDirectDraw7* first = nullptr;
        ASSERT_EQ(CreateX11DirectDraw(options, &first), kDdOk);
        EXPECT_EQ(first->Release(), 0u);
        EXPECT_EQ(OpenFileCount(), filesBefore);
    }
    const Footprint afterFirst;

    // From here an object is alive and holds a connection, so the footprint is not compared again
    // until it is released.
    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(CreateX11DirectDraw(options, &dd), kDdOk);
    ASSERT_NE(dd, nullptr);
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    ASSERT_EQ(dd->GetDisplayMode(&desc), kDdOk);
    EXPECT_EQ(desc.dwWidth, 1024u);
    EXPECT_EQ(desc.dwHeight, 768u);
    EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, 32u);  // depth 24 is stored in 32 bits
    // The pitch is the bytes in a row: 1024 pixels of 4 bytes make 4096.
    EXPECT_EQ(desc.lPitch, 4096);
    EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask | desc.ddpfPixelFormat.dwGBitMask | desc.ddpfPixelFormat.dwBBitMask,
              0x00FFFFFFu);

    DDCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    // The fields have 32 bits. 6 GiB is 0x180000000 and is clamped to 0xFFFFFFFF, while 3 GiB is
    // 0xC0000000 and passes unchanged.
    ASSERT_EQ(dd->GetCaps(&caps, nullptr), kDdOk);
    EXPECT_EQ(caps.dwVidMemTotal, 0xFFFFFFFFu);  // 6 GiB
    EXPECT_EQ(caps.dwVidMemFree, 0xC0000000u);   // 3 GiB

    DDSCAPS2 local{kDdsCapsVideoMemory | kDdsCapsLocalVidMem, 0, 0, 0};
    std::uint32_t total = 0, free = 0;
    ASSERT_EQ(dd->GetAvailableVidMem(&local, &total, &free), kDdOk);
    EXPECT_EQ(total, 0xFFFFFFFFu);
    EXPECT_EQ(free, 0xC0000000u);
    DDSCAPS2 nonLocal{kDdsCapsVideoMemory | kDdsCapsNonLocalVidMem, 0, 0, 0};
    // total still holds 0xFFFFFFFF from the local query, so reading 0 afterwards shows that this
    // call wrote it.
    ASSERT_EQ(dd->GetAvailableVidMem(&nonLocal, &total, &free), kDdOk);
    EXPECT_EQ(total, 0u);

    // Descriptions of the wrong size are refused and left alone.
    desc.dwSize = 100;
    // A marker value: it must still be there after the refused call.
    desc.dwWidth = 7;
    EXPECT_EQ(dd->GetDisplayMode(&desc), kDdErrInvalidParams);
    EXPECT_EQ(desc.dwWidth, 7u);
    caps.dwSize = 0;
    EXPECT_EQ(dd->GetCaps(&caps, nullptr), kDdErrInvalidParams);
    EXPECT_EQ(dd->GetCaps(nullptr, nullptr), kDdErrInvalidParams);
    EXPECT_EQ(dd->GetAvailableVidMem(nullptr, &total, &free), kDdErrInvalidParams);

    EXPECT_EQ(dd->Release(), 0u);
    EXPECT_EQ(OpenFileCount(), filesBefore);  // the connection is closed
    ExpectSameFootprint(afterFirst);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(CreateX11DirectDraw(options, &dd), kDdOk);
        ReadMode(dd);
        EXPECT_EQ(dd->Release(), 0u);
    }
    ExpectSameFootprint(afterFirst);
    // Kept for the process, not reloaded per call.
    EXPECT_TRUE(Mapped("libX11.so"));
    EXPECT_TRUE(Mapped("libXrandr.so"));
}

TEST_F(X11DirectDrawServer, ModeWithAndWithoutRandr) {
    // Three ways to a mode: through RandR, without its library on this side, and without the
    // extension on the server's side. The last two must fall back to the size of the screen, and
    // depth 24 still counts as 32 bits.
    const struct {
        const char* label;
        const char* screen;
        std::vector<std::string> serverArguments;
        const char* xrandrLibrary;
        Mode expected;
    } cases[] = {
        {"16-bit server with RandR", "800x600x16", {}, kXrandrLibrary, {800, 600, 16}},
        {"without the RandR library: the screen's size", "800x600x16", {}, kMissingXrandr, {800, 600, 16}},
        {"server without the RandR extension", "640x480x24", {"-extension", "RANDR"}, kXrandrLibrary, {640, 480, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t librariesBefore = OpenLibraryCount();
        Xvfb server(c.screen, c.serverArguments);
        ASSERT_TRUE(server.running());
        // Counted with the server already up and its pipe closed, so a later difference comes from
        // the creates.
        const int filesBefore = OpenFileCount();
        {
            // Each case has a holder of its own, as the choice of RandR library is fixed when it
            // is made. The inner scope ends before the library count is compared again.
            X11Libraries libraries(kX11Library, c.xrandrLibrary);
            const X11DisplayOptions options = Options(server.name(), &libraries);
            Footprint afterFirst;
            for (int call = 0; call < 3; ++call) {
                SCOPED_TRACE(call);
                IDirectDraw7* dd = nullptr;
                ASSERT_EQ(CreateX11DirectDraw(options, &dd), kDdOk);
                const Mode mode = ReadMode(dd);
                EXPECT_EQ(mode.width, c.expected.width);
                EXPECT_EQ(mode.height, c.expected.height);
                EXPECT_EQ(mode.bits, c.expected.bits);
                dd->Release();
                EXPECT_EQ(OpenFileCount(), filesBefore);
                // The first round sets the base, replacing the reading made at the declaration;
                // the second and third are compared with it.
                if (call == 0)
                    afterFirst = Footprint{};
                else
                    ExpectSameFootprint(afterFirst);
            }
        }
        EXPECT_EQ(OpenLibraryCount(), librariesBefore);
    }
}

TEST_F(X11DirectDrawServer, LostServerFailsTheQueriesInsteadOfEndingTheProcess) {
    Xvfb server("1024x768x24");
    ASSERT_TRUE(server.running());
    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(CreateX11DirectDraw(Options(server.name()), &dd), kDdOk);
    // The object still holds its connection when the server goes. The query must then return an
    // error, and Release must still work on the broken connection.
    server.Stop();
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    EXPECT_NE(dd->GetDisplayMode(&desc), kDdOk);
    EXPECT_EQ(dd->Release(), 0u);
}

}  // namespace
}  // namespace hostcaps::platform
