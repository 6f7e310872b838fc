// The Linux display stand-in over the project's own X connection against
// servers of the tests' own: Xvfb at every depth, screen numbers and name forms, the
// authorization, libraries loaded once and kept, the bound against servers
// that never answer, and a proxy in front of Xvfb that cuts, stalls,
// garbles or renumbers a real session at every message of it. No call may
// crash, end or hang the process, or leave a descriptor or a mapping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display_test_servers.h"
#include "platform/display.h"
#include "platform/linux/display_linux.h"
#include "platform/loader.h"
#include "platform/posix/display_libraries.h"

namespace hostcaps::platform {
namespace {

using hostcaps::testing::ClientMessages;
using hostcaps::testing::DisplayNumber;
using hostcaps::testing::Footprint;
using hostcaps::testing::Mapped;
using hostcaps::testing::ProxyPlan;
using hostcaps::testing::ServerMessages;
using hostcaps::testing::SilentServer;
using hostcaps::testing::Span;
using hostcaps::testing::XProxy;
using hostcaps::testing::Xvfb;

// 64 bits wide, so that 6 * kGiB (6442450944) does not wrap in 32-bit arithmetic before it reaches
// the fake card.
constexpr std::uint64_t kGiB = 1ull << 30;

// Builds options for one X display name with the machine's own adapter kept out: the DRM folder
// and the NVML library named here do not exist, so a test that wants memory figures sets drmRoot
// itself.
LinuxDisplayOptions Options(const std::string& display, double timeout = 5.0) {
    // The names stay for the process (the options point at them), one copy
    // of each, from any thread.
    static std::mutex lock;
    // A std::set does not move its elements when others are inserted, so a c_str() handed out
    // earlier stays valid. A vector of strings could reallocate and leave older options pointing
    // at freed memory.
    static std::set<std::string> names;
    std::lock_guard<std::mutex> guard(lock);
    LinuxDisplayOptions o;
    // insert returns the element already there when the name is a duplicate, so repeated calls for
    // one display share one string.
    o.displayName = names.insert(display).first->c_str();
    o.timeoutSeconds = timeout;
    o.drmRoot = "/nonexistent/hostcaps/drm";
    o.nvmlLibrary = "libhostcaps-no-such-nvml.so.1";
    return o;
}

// Starts as a failure with zero sizes. Create fills the mode only on success, which lets a table
// of cases expect width 0 for the names that must not answer.
struct Outcome {
    HRESULT created = kDdErrGeneric;
    MonitorStatus how = MonitorStatus::kNoDisplay;
    std::uint32_t width = 0, height = 0, bits = 0;
    std::uint32_t red = 0, green = 0, blue = 0, flags = 0;
    double seconds = 0;
};

// Makes one display object, reads its mode and releases it. Only the create is timed, so seconds
// can be held against the bound given in the options.
Outcome Create(const LinuxDisplayOptions& options) {
    Outcome out;
    // A pointer that is neither null nor valid: the check after a failure then proves that the
    // call itself cleared it. Starting from null would prove nothing.
    IDirectDraw7* dd = reinterpret_cast<IDirectDraw7*>(0x1);
    const auto start = std::chrono::steady_clock::now();
    out.created = CreateLinuxDirectDraw(options, &dd, &out.how);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (out.created != kDdOk) {
        EXPECT_EQ(dd, nullptr);
        return out;
    }
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    // GetDisplayMode checks the size field before it fills the structure; another size is refused
    // with kDdErrInvalidParams, as the memory test further down shows.
    desc.dwSize = sizeof desc;
    EXPECT_EQ(dd->GetDisplayMode(&desc), kDdOk);
    out.width = desc.dwWidth;
    out.height = desc.dwHeight;
    out.bits = desc.ddpfPixelFormat.dwRGBBitCount;
    out.red = desc.ddpfPixelFormat.dwRBitMask;
    out.green = desc.ddpfPixelFormat.dwGBitMask;
    out.blue = desc.ddpfPixelFormat.dwBBitMask;
    out.flags = desc.ddpfPixelFormat.dwFlags;
    // Release returns the references that remain. Zero means that the create handed out exactly
    // one and that GetDisplayMode took none.
    EXPECT_EQ(dd->Release(), 0u);
    return out;
}

TEST(LinuxDisplay, CreateAcceptsOnlyTheActiveDriverAndIDirectDraw7) {
    const GUID other = {0x12345678u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // Only its address matters: any non-null outer object asks for aggregation, which is refused.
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

TEST(LinuxDisplay, WithoutADisplayNameNothingIsLoadedOrOpened) {
    // An earlier test in the same process may have loaded libXau, and it stays loaded. The mapping
    // is therefore checked at the end only when it was absent here.
    const bool xauBefore = Mapped("libXau.so");
    const std::size_t librariesBefore = OpenLibraryCount();
    const Footprint before;
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        LinuxDisplayOptions options = Options("");
        // Set directly because Options takes a std::string, which cannot be made from a null
        // pointer. Both variables get the same value, so neither X nor Wayland has a name to try.
        options.displayName = name;
        options.waylandDisplay = name;
        const Outcome o = Create(options);
        EXPECT_EQ(o.created, kDdErrNoDirectDrawHw);
        EXPECT_EQ(o.how, MonitorStatus::kNoDisplay);
    }
    EXPECT_EQ(OpenLibraryCount(), librariesBefore);
    EXPECT_EQ(Footprint().descriptors, before.descriptors);
    if (!xauBefore) {
        EXPECT_FALSE(Mapped("libXau.so"));
    }
}

TEST(DisplayLibraries, AbsentLibrariesAreLookedForOnce) {
    // Only these two names are replaced. Both lookups must keep giving null, and the count of open
    // libraries must not move over three rounds.
    DisplayLibraries::Names names;
    names.xau = "libhostcaps-no-such-xau.so.6";
    names.wayland = "libhostcaps-no-such-wayland.so.0";
    DisplayLibraries missing(names);
    const std::size_t before = OpenLibraryCount();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(missing.Xau(), nullptr);
        EXPECT_EQ(missing.Wayland(), nullptr);
    }
    EXPECT_EQ(OpenLibraryCount(), before);
    LinuxDisplayOptions options = Options("");
    // With the X name empty the create turns to Wayland. The absolute path needs no runtime
    // folder, and the expected kNoLibrary rather than kUnreachable shows that the missing library
    // is what gets reported.
    options.waylandDisplay = "/nonexistent/hostcaps/wayland-0";
    options.libraries = &missing;
    EXPECT_EQ(Create(options).how, MonitorStatus::kNoLibrary);
}

// Keeps the process out of descriptors for its lifetime.
class DescriptorsExhausted {
public:
    // Lowers the soft limit to a little above what is in use, then opens /dev/null until open
    // fails. Without the lower limit the loop might have to open a great many files first.
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without privileges.
        low.rlim_cur = static_cast<rlim_t>(Footprint().descriptors + 8);
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held_.push_back(fd);
        }
    }
    // Gives back the descriptors and then the limit, so the process can open files again as soon
    // as the scope ends.
    ~DescriptorsExhausted() {
        for (int fd : held_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_;
    std::vector<int> held_;
};

TEST(DisplayLibraries, ALoadThatFailedForWantOfDescriptorsIsTriedAgain) {
    if (Mapped("libXau.so.6") || Mapped("libwayland-client.so.0"))
        GTEST_SKIP() << "the libraries are loaded already: loading them takes no descriptor";
    // One object for both attempts: the failure without descriptors must not be remembered as
    // "absent", as it is for a library that does not exist. A fresh object for the second attempt
    // would not show that.
    DisplayLibraries libraries{DisplayLibraries::Names{}};
    {
        // The loader's calls made once before (UndefinedBehaviorSanitizer's
        // check of a first virtual call needs a descriptor of its own).
        DisplayLibraries::Names missingNames;
        missingNames.xau = "libhostcaps-no-such-xau.so.6";
        DisplayLibraries missing(missingNames);
        EXPECT_EQ(missing.Xau(), nullptr);
    }
    {
        // The scope matters: leaving it frees the descriptors, and only then can the loads below
        // succeed.
        DescriptorsExhausted exhausted;
        EXPECT_EQ(libraries.Xau(), nullptr);
        EXPECT_EQ(libraries.Wayland(), nullptr);
    }
    const XauApi* xau = libraries.Xau();
    ASSERT_NE(xau, nullptr);
    EXPECT_NE(xau->readAuth, nullptr);
    EXPECT_NE(libraries.Wayland(), nullptr);
    // Once loaded, the table of functions is kept, so a later call returns the same pointer rather
    // than loading again.
    EXPECT_EQ(libraries.Xau(), xau);
}

// Skips its tests where Xvfb is missing. A skip in SetUp returns from that function alone, so a
// derived fixture that calls it must ask IsSkipped() before it goes on.
class XServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    }
};

TEST_F(XServerTest, ModeAtEveryDepthAsTheServerHasIt) {
    // rgb is the union of the three masks, so it has as many bits set as the depth has colour
    // bits: depth 15 gives 0x7FFF in 16 stored bits and depth 30 gives 0x3FFFFFFF in 32. The
    // paletted depth 8 has no masks and expects 0.
    const struct {
        const char* geometry;
        std::uint32_t width, height, bits, rgb;
        bool paletted;
    } cases[] = {
        {"1024x768x24", 1024, 768, 32, 0x00FFFFFF, false},  // depth 24 is stored in 32 bits
        {"800x600x16", 800, 600, 16, 0xFFFF, false},
        {"1280x720x15", 1280, 720, 16, 0x7FFF, false},
        {"640x480x8", 640, 480, 8, 0, true},
        {"320x200x30", 320, 200, 32, 0x3FFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry);
        Xvfb server({c.geometry});
        ASSERT_TRUE(server.running());
        const Outcome o = Create(Options(server.name()));
        ASSERT_EQ(o.created, kDdOk);
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, c.height);
        EXPECT_EQ(o.bits, c.bits);
        // Compares the union only, so the test does not depend on which channel the server puts in
        // the high bits.
        EXPECT_EQ(o.red | o.green | o.blue, c.rgb);
        EXPECT_EQ((o.flags & kDdpfPaletteIndexed8) != 0, c.paletted);
    }
}

TEST_F(XServerTest, ScreenNumbersAndNameForms) {
    // The two screens differ in width, so the width alone tells which one answered: 1024 for
    // screen 0, 800 for screen 1. TCP is asked for explicitly because the host forms in the table
    // connect through it.
    Xvfb server({"1024x768x24", "800x600x16"}, {"-listen", "tcp"});
    ASSERT_TRUE(server.running());
    const std::string n = std::to_string(server.number());
    // Names that cannot be parsed expect kNoDisplay, while well-formed names with nobody behind
    // them expect kUnreachable. Display 64999 would need TCP port 70999, past 65535, so only its
    // local socket could ever be tried.
    const struct {
        std::string name;
        MonitorStatus how;
        std::uint32_t width;
    } cases[] = {
        {":" + n, MonitorStatus::kAnswered, 1024},
        {":" + n + ".0", MonitorStatus::kAnswered, 1024},
        {":" + n + ".1", MonitorStatus::kAnswered, 800},
        {"unix:" + n + ".1", MonitorStatus::kAnswered, 800},
        {"unix/anyhost:" + n, MonitorStatus::kAnswered, 1024},
        {"127.0.0.1:" + n + ".1", MonitorStatus::kAnswered, 800},
        {"localhost:" + n, MonitorStatus::kAnswered, 1024},
        {"tcp/localhost:" + n, MonitorStatus::kAnswered, 1024},
        {"[::1]:" + n, MonitorStatus::kAnswered, 1024},
        {":" + n + ".2", MonitorStatus::kNoSuchScreen, 0},  // a screen the server does not have
        {":" + n + ".-1", MonitorStatus::kNoDisplay, 0},    // negative: X would index its screens with it
        {"host/unix:" + n, MonitorStatus::kNoDisplay, 0},
        {":64999", MonitorStatus::kUnreachable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Create(Options(c.name));
        EXPECT_EQ(o.how, c.how);
        // Ties the two results together: an object comes back exactly when the status is
        // kAnswered, for good and bad names alike.
        EXPECT_EQ(o.created == kDdOk, c.how == MonitorStatus::kAnswered);
        EXPECT_EQ(o.width, c.width);
    }
}

TEST_F(XServerTest, WithoutRandrTheScreenSize) {
    // With the RANDR extension switched off there are no outputs or modes to ask for, so the size
    // has to come from the screen itself.
    Xvfb plain({"1152x864x24"}, {"-extension", "RANDR"});
    ASSERT_TRUE(plain.running());
    Outcome o = Create(Options(plain.name()));
    ASSERT_EQ(o.created, kDdOk);
    EXPECT_EQ(o.width, 1152u);
    EXPECT_EQ(o.bits, 32u);

    // Without libXau a server that asks for no authorization still answers.
    Xvfb server({"800x600x16"});
    ASSERT_TRUE(server.running());
    DisplayLibraries::Names names;
    names.xau = "libhostcaps-no-such-xau.so.6";
    DisplayLibraries withoutXau(names);
    LinuxDisplayOptions options = Options(server.name());
    options.libraries = &withoutXau;
    o = Create(options);
    ASSERT_EQ(o.created, kDdOk);
    EXPECT_EQ(o.width, 800u);
    EXPECT_EQ(o.height, 600u);
    // Confirms that the answer above really came without the library, and that a later lookup does
    // not find it after all.
    EXPECT_EQ(withoutXau.Xau(), nullptr);
}

// An authority file with one MIT-MAGIC-COOKIE-1 entry for this host's local
// connections to the display.
std::string WriteAuthority(const std::string& path, int display, const std::string& cookie) {
    // The array is zeroed and its last byte is kept out of the call, so the name ends in a null
    // even when gethostname had to cut it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string entry;
    // Each field is a 16-bit length, high byte first, followed by its bytes. "MIT-MAGIC-COOKIE-1"
    // has 18 characters, so it is written as 0x00, 0x12 and then the text.
    auto field = [&entry](const std::string& text) {
        entry += static_cast<char>(text.size() >> 8);
        entry += static_cast<char>(text.size() & 0xFF);
        entry += text;
    };
    // Appended as single characters: the zero byte of 0x0100 would be lost if it were added as a
    // string literal, which ends at its first null.
    entry += '\x01';  // family 256: local
    entry += '\x00';
    field(host);
    field(std::to_string(display));
    field("MIT-MAGIC-COOKIE-1");
    field(cookie);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // path is returned to a caller that starts a server or a client on it.
    std::ofstream(path, std::ios::binary) << entry;
    return path;
}

TEST_F(XServerTest, AuthorizationFromTheAuthorityFileForTheDisplaysAddress) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char folder[] = "/tmp/hostcaps-auth-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string serverFile = std::string(folder) + "/server";
    const std::string cookie = "0123456789abcdef";
    // Xvfb picks its number; its own file names the display as 0 and is read
    // by the server only for the cookie.
    WriteAuthority(serverFile, 0, cookie);
    Xvfb server({"640x480x24"}, {"-auth", serverFile});
    ASSERT_TRUE(server.running());
    const char* saved = std::getenv("XAUTHORITY");
    // Copied at once, since setenv may invalidate the pointer from getenv. After this the pointer
    // serves only to tell whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    // The third case has the right cookie filed under the next display number. It must be refused
    // as well, which shows that entries are chosen by display and not merely by what the file
    // holds.
    const struct {
        const char* label;
        std::string cookie;
        int display;
        MonitorStatus how;
    } cases[] = {
        {"the server's cookie", cookie, server.number(), MonitorStatus::kAnswered},
        {"another cookie", "fedcba9876543210", server.number(), MonitorStatus::kRefused},
        {"a cookie for another display only", cookie, server.number() + 1, MonitorStatus::kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Rewrites the same client file for each case; opening it truncates the old entry. The
        // loop uses EXPECT and not ASSERT, so a failed case still reaches the code that restores
        // the variable and removes the folder.
        const std::string clientFile = WriteAuthority(std::string(folder) + "/client", c.display, c.cookie);
        setenv("XAUTHORITY", clientFile.c_str(), 1);
        EXPECT_EQ(Create(Options(server.name())).how, c.how);
    }
    if (saved)
        setenv("XAUTHORITY", savedValue.c_str(), 1);
    else
        unsetenv("XAUTHORITY");
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A fake DRM tree with one card of the given memory.
class FakeCard {
public:
    // Writes the two files the memory reading needs, total and used bytes in decimal, under
    // card0/device. The object owns the folder, so it must outlive the creates whose drmRoot
    // points into it.
    FakeCard(std::uint64_t total, std::uint64_t used) {
        char tmpl[] = "/tmp/hostcaps-drm-XXXXXX";
        root_ = mkdtemp(tmpl);
        const std::string device = root_ + "/card0/device";
        mkdir((root_ + "/card0").c_str(), 0755);
        mkdir(device.c_str(), 0755);
        std::ofstream(device + "/mem_info_vram_total") << total << "\n";
        std::ofstream(device + "/mem_info_vram_used") << used << "\n";
    }
    ~FakeCard() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

TEST_F(XServerTest, MemoryFromTheAdapterAndLibrariesKeptWithNothingElseLeftBehind) {
    Xvfb server({"1024x768x24"});
    ASSERT_TRUE(server.running());
    FakeCard card(6 * kGiB, 3 * kGiB);
    LinuxDisplayOptions options = Options(server.name());  // the process-wide libraries
    options.drmRoot = card.root();
    // Descriptors are compared from before the first create, but mappings only from after it,
    // because the libraries it loads are meant to stay.
    const int descriptorsBefore = Footprint().descriptors;
    ASSERT_EQ(Create(options).created, kDdOk);  // the first loads the libraries
    EXPECT_EQ(Footprint().descriptors, descriptorsBefore);
    const Footprint afterFirst;
    const std::size_t libraries = OpenLibraryCount();

    IDirectDraw7* dd = nullptr;
    ASSERT_EQ(CreateLinuxDirectDraw(options, &dd), kDdOk);
    EXPECT_EQ(Footprint().descriptors, descriptorsBefore);  // no connection outlives the create
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    ASSERT_EQ(dd->GetDisplayMode(&desc), kDdOk);
    // 1024 pixels at 4 bytes each: 4096 bytes a line.
    EXPECT_EQ(desc.lPitch, 4096);
    DDCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    ASSERT_EQ(dd->GetCaps(&caps, nullptr), kDdOk);
    // The field has 32 bits and 6 GiB does not fit, so the total is held at the largest value
    // instead of wrapping to 2 GiB. The free part, 6 - 3 = 3 GiB, fits and is exact.
    EXPECT_EQ(caps.dwVidMemTotal, 0xFFFFFFFFu);  // 6 GiB
    EXPECT_EQ(caps.dwVidMemFree, 0xC0000000u);   // 3 GiB
    DDSCAPS2 local{kDdsCapsVideoMemory | kDdsCapsLocalVidMem, 0, 0, 0};
    std::uint32_t total = 0, free = 0;
    ASSERT_EQ(dd->GetAvailableVidMem(&local, &total, &free), kDdOk);
    EXPECT_EQ(total, 0xFFFFFFFFu);
    EXPECT_EQ(free, 0xC0000000u);
    // The card's memory counts as local only, so the same question about non-local memory succeeds
    // with a total of 0.
    DDSCAPS2 nonLocal{kDdsCapsVideoMemory | kDdsCapsNonLocalVidMem, 0, 0, 0};
    ASSERT_EQ(dd->GetAvailableVidMem(&nonLocal, &total, &free), kDdOk);
    EXPECT_EQ(total, 0u);
    // A wrong structure size must be refused before anything is written: the width set to 7 here
    // is a marker that has to survive the call.
    desc.dwSize = 100;
    desc.dwWidth = 7;
    EXPECT_EQ(dd->GetDisplayMode(&desc), kDdErrInvalidParams);
    EXPECT_EQ(desc.dwWidth, 7u);
    EXPECT_EQ(dd->GetCaps(nullptr, nullptr), kDdErrInvalidParams);
    EXPECT_EQ(dd->GetAvailableVidMem(nullptr, &total, &free), kDdErrInvalidParams);
    EXPECT_EQ(dd->Release(), 0u);

    // Thirty more creates against the snapshot above: a leak of even one descriptor or mapping per
    // call would show.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(Create(options).created, kDdOk);
    const Footprint now;
    EXPECT_EQ(now.descriptors, afterFirst.descriptors);
    EXPECT_EQ(now.mapped, afterFirst.mapped);
    EXPECT_EQ(OpenLibraryCount(), libraries);
    EXPECT_TRUE(Mapped("libXau.so.6"));
    // The X session is spoken over the project's own connection, so neither of the usual client
    // libraries may appear in the process.
    EXPECT_FALSE(Mapped("libxcb.so"));
    EXPECT_FALSE(Mapped("libX11.so"));
}

TEST_F(XServerTest, AServerThatNeverAnswersCostsTheBoundAndNoMore) {
    // Both transports, since waiting on a local socket and on TCP are reached through different
    // names.
    for (SilentServer::Transport transport : {SilentServer::Transport::kUnix, SilentServer::Transport::kTcp}) {
        SilentServer silent(transport);
        ASSERT_TRUE(silent.listening());
        SCOPED_TRACE(silent.name());
        const Footprint before;
        const Outcome o = Create(Options(silent.name(), 0.5));
        EXPECT_EQ(o.created, kDdErrNoDirectDrawHw);
        EXPECT_EQ(o.how, MonitorStatus::kTimedOut);
        EXPECT_GE(o.seconds, 0.45);
        EXPECT_LT(o.seconds, 1.5);
        // Exactly one connection: a timeout must not lead to a second attempt, which would also
        // double the time spent.
        EXPECT_EQ(silent.accepted(), 1);
        // The server (in this process) holds its end; the call holds nothing.
        EXPECT_EQ(Footprint().descriptors, before.descriptors + silent.accepted());
    }
}

// Waits until the proxy has closed the session of the call just made.
void AwaitSessions(const XProxy& proxy, int count) {
    // The call can return before the proxy's thread has closed its sockets, and those belong to
    // this process, so counting descriptors too early would see them. Gives up quietly after 500 *
    // 4 ms = 2 s and leaves the failure to the checks that follow.
    for (int i = 0; i < 500 && proxy.sessions() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(4));
}

// One call through the proxy with a plan, then one without: the first must
// fail or answer within the bound and leave nothing open, the second must
// answer.
struct ProxyCase {
    std::string label;
    ProxyPlan plan;
    // False demands that the call fail; true accepts either outcome, for plans whose damage may
    // fall where it does not matter.
    bool mayAnswer = false;
    // Demands the full 1024-wide answer. It has to be set together with mayAnswer, because the
    // check for a failure runs whenever that one is false.
    bool mustAnswer = false;
};

// The monitors' query through the same plan: within the bound, a list of
// the one 1024-wide monitor or none, and nothing left behind.
void RunMonitorCase(XProxy& proxy, const ProxyCase& c, double timeout) {
    const Footprint before;
    // Read before the call, so the increment below waits for this query's own session to end.
    int sessions = proxy.sessions();
    proxy.SetPlan(c.plan);
    const auto start = std::chrono::steady_clock::now();
    const MonitorList list = ListLinuxMonitors(Options(proxy.name(), timeout));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AwaitSessions(proxy, ++sessions);
    EXPECT_LT(seconds, timeout + 1.0);
    if (list.status == MonitorStatus::kAnswered) {
        EXPECT_TRUE(c.mayAnswer);
        // Noise may alter a width without making the reply unreadable, so the exact value is not
        // checked, only that it stays within the 16 bits the protocol has for it.
        for (const MonitorInfo& m : list.monitors) EXPECT_LE(m.width, 65535u);
    } else {
        EXPECT_TRUE(list.monitors.empty());
    }
    const Footprint after;
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.mapped, before.mapped);
}

// Decides whether a case costs two sessions through the proxy (broken create, clean create) or
// three, with the broken monitors query first.
enum class Queries { kMode, kModeAndMonitors };

void RunProxyCases(XProxy& proxy, const std::vector<ProxyCase>& cases, double timeout,
                   Queries queries = Queries::kMode) {
    for (const ProxyCase& c : cases) {
        if (queries == Queries::kModeAndMonitors) RunMonitorCase(proxy, c, timeout);
        SCOPED_TRACE(c.label);
        const Footprint before;
        int sessions = proxy.sessions();
        // A plan lasts for one session. It is therefore set again here after the monitors query
        // has used it, and the clean create below needs no call to clear it.
        proxy.SetPlan(c.plan);
        const Outcome cut = Create(Options(proxy.name(), timeout));
        AwaitSessions(proxy, ++sessions);
        if (!c.mayAnswer) {
            EXPECT_EQ(cut.created, kDdErrNoDirectDrawHw);
            EXPECT_NE(cut.how, MonitorStatus::kAnswered);
        }
        if (c.mustAnswer) {
            EXPECT_EQ(cut.created, kDdOk);
            EXPECT_EQ(cut.width, 1024u);
        }
        // The extra second is slack for a loaded machine, not part of the bound.
        EXPECT_LT(cut.seconds, timeout + 1.0);
        // A closed connection is seen at once, long before the bound.
        if (c.plan.action == ProxyPlan::Action::kClose) {
            EXPECT_LT(cut.seconds, 1.0);
        }
        const Footprint after;
        EXPECT_EQ(after.descriptors, before.descriptors);
        EXPECT_EQ(after.mapped, before.mapped);
        // Gets 5 s whatever the case's own timeout, which may be as short as 0.15 s: a slow
        // machine must not make the healthy call look broken.
        const Outcome next = Create(Options(proxy.name(), 5.0));
        AwaitSessions(proxy, ++sessions);
        EXPECT_EQ(next.created, kDdOk);
        EXPECT_EQ(next.width, 1024u);
    }
}

// Puts a real Xvfb behind a proxy and records one undisturbed session. The tests take their byte
// offsets from that record, so they rely on later sessions sending the same messages in the same
// order.
class ProxiedSession : public XServerTest {
protected:
    void SetUp() override {
        XServerTest::SetUp();
        // The skip in the base SetUp returned only from there; without this check the fixture
        // would try to start an Xvfb that is not installed.
        if (IsSkipped()) return;
        server_ = std::make_unique<Xvfb>(std::vector<std::string>{"1024x768x24"});
        ASSERT_TRUE(server_->running());
        proxy_ = std::make_unique<XProxy>(server_->socketPath());
        ASSERT_TRUE(proxy_->listening());
        // A session as it goes when nothing happens to it: the record that
        // the cut points come from.
        ASSERT_EQ(Create(Options(proxy_->name())).created, kDdOk);
        // LastSession gives the last session that has ended, so the record is read only after the
        // proxy has counted this one.
        AwaitSessions(*proxy_, 1);
        session_ = proxy_->LastSession();
        requests_ = ClientMessages(session_.toServer);
        replies_ = ServerMessages(session_.toClient);
        ASSERT_GE(requests_.size(), 1u + 6);           // set-up, extension, sync, version, resources, primary, ...
        // With one reply to each request, the same index names a request and its answer; index 0
        // is the connection set-up in both lists.
        ASSERT_EQ(replies_.size(), requests_.size());  // a reply to each
    }
    void TearDown() override {
        // The proxy goes first, since it connects to the server's socket. After a skip both
        // pointers are null and the resets do nothing.
        proxy_.reset();
        server_.reset();
    }

    std::unique_ptr<Xvfb> server_;
    std::unique_ptr<XProxy> proxy_;
    XProxy::Session session_;
    std::vector<Span> requests_, replies_;
};

// Cut points of every message: at its first byte, one byte in, half way,
// at its last byte; then one past the end of the stream, where nothing is
// cut.
std::vector<std::size_t> CutPoints(const std::vector<Span>& messages) {
    // Keeps the points strictly rising, which drops the duplicates that very short messages give.
    // Messages of 8 and 32 bytes yield 0, 1, 4, 7 and then 8, 9, 24, 39. The point at the end of
    // the stream is added by the caller.
    std::vector<std::size_t> points;
    for (const Span& m : messages)
        for (std::size_t at : {m.offset, m.offset + 1, m.offset + m.size / 2, m.offset + m.size - 1})
            if (points.empty() || at > points.back()) points.push_back(at);
    return points;
}

TEST_F(ProxiedSession, AConnectionClosedAtAnyMessageFailsThatCallAlone) {
    std::vector<ProxyCase> cases;
    for (ProxyPlan::Side side : {ProxyPlan::Side::kToServer, ProxyPlan::Side::kToClient}) {
        const bool toServer = side == ProxyPlan::Side::kToServer;
        for (std::size_t at : CutPoints(toServer ? requests_ : replies_)) {
            ProxyCase c;
            c.label = std::string(toServer ? "requests" : "replies") + " closed after byte " + std::to_string(at);
            c.plan.side = side;
            c.plan.at = at;
            c.plan.action = ProxyPlan::Action::kClose;
            cases.push_back(c);
        }
        // Here the whole stream has passed before the close, so an answer is allowed. It is not
        // demanded: closing right after the last request may come before its reply.
        ProxyCase end;
        end.label = std::string(toServer ? "requests" : "replies") + " closed after the last byte";
        end.plan.side = side;
        end.plan.at = toServer ? session_.toServer.size() : session_.toClient.size();
        end.plan.action = ProxyPlan::Action::kClose;
        end.mayAnswer = true;
        cases.push_back(end);
    }
    // The proxy must count one session from SetUp and two for each case, so 10 cases would make
    // 21. More would mean that a call had connected again by itself after the cut.
    RunProxyCases(*proxy_, cases, 5.0);
    // Closed before the last byte, no call answered; closed after it, both did.
    EXPECT_EQ(proxy_->sessions(), 1 + 2 * static_cast<int>(cases.size()));
}

TEST_F(ProxiedSession, AServerThatStopsInTheMiddleOfAnyMessageCostsTheBound) {
    // Every wait of the connection is bounded by the deadline, also one in
    // the middle of a reply.
    std::vector<ProxyCase> cases;
    for (ProxyPlan::Side side : {ProxyPlan::Side::kToServer, ProxyPlan::Side::kToClient}) {
        const bool toServer = side == ProxyPlan::Side::kToServer;
        // A stall leaves both sockets open, so nothing but the deadline can end the call. The
        // first byte and the middle cover waiting for a message to begin and waiting for the rest
        // of one.
        for (const Span& m : toServer ? requests_ : replies_) {
            for (std::size_t at : {m.offset, m.offset + m.size / 2}) {
                ProxyCase c;
                c.label = std::string(toServer ? "requests" : "replies") + " stalled at byte " + std::to_string(at);
                c.plan.side = side;
                c.plan.at = at;
                c.plan.action = ProxyPlan::Action::kStall;
                cases.push_back(c);
            }
        }
    }
    const auto start = std::chrono::steady_clock::now();
    // A short bound, because every case has to sit it out in full.
    RunProxyCases(*proxy_, cases, 0.15);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A lower limit only: 40 cases would have to take at least 5.6 s. A call that gave up early
    // would pass the upper limits in RunProxyCases and be noticed only here.
    EXPECT_GE(seconds, 0.14 * static_cast<double>(cases.size()));  // each one waited for its bound
}

TEST_F(ProxiedSession, GarbageFromTheServerAtAnyMessageNeitherCrashesNorHangs) {
    std::vector<ProxyCase> cases;
    for (const Span& m : replies_) {
        // In a reply, bytes 0 to 3 hold the type and the sequence number and bytes 4 to 7 the
        // length. Noise from byte 4 therefore leaves a reply that still looks like the awaited one
        // but has a wild length.
        for (std::size_t at : {m.offset, m.offset + 1, m.offset + 4, m.offset + m.size / 2}) {
            ProxyCase c;
            c.label = "replies garbled from byte " + std::to_string(at);
            c.plan.side = ProxyPlan::Side::kToClient;
            c.plan.at = at;
            c.plan.action = ProxyPlan::Action::kGarbage;
            c.mayAnswer = true;  // noise in a field that is not read changes nothing
            cases.push_back(c);
        }
    }
    RunProxyCases(*proxy_, cases, 0.3, Queries::kModeAndMonitors);
}

TEST_F(ProxiedSession, ARepliesWrongSequenceNumberFailsTheCall) {
    std::vector<ProxyCase> cases;
    // Starts at 1 because the set-up reply carries no sequence number.
    for (std::size_t index = 1; index < replies_.size(); ++index) {
        // The neighbours on both sides, a number further on, and one that differs only in its top
        // bit. A comparison that ignored high bits or accepted older replies would let one of them
        // through.
        for (int shift : {1, 7, -1, 0x8000}) {
            ProxyCase c;
            c.label = "reply " + std::to_string(index) + " renumbered by " + std::to_string(shift);
            // index and shift are captured by value, since the plan runs on the proxy's thread
            // long after this iteration has ended.
            c.plan.rewrite = [index, shift](std::size_t i, std::vector<std::uint8_t>* message) {
                if (i != index) return;
                std::uint16_t sequence;
                std::memcpy(&sequence, message->data() + 2, 2);
                // The cast wraps at 16 bits: 0 renumbered by -1 becomes 65535, and 3 shifted by
                // 0x8000 becomes 32771.
                sequence = static_cast<std::uint16_t>(sequence + shift);
                std::memcpy(message->data() + 2, &sequence, 2);
            };
            cases.push_back(c);
        }
    }
    RunProxyCases(*proxy_, cases, 0.3, Queries::kModeAndMonitors);
}

TEST_F(ProxiedSession, ForgedLengthsAndRefusalsAreReadNoFurtherThanTheyGo) {
    // Wraps a change so that it touches message 0, the set-up reply, and passes the others on
    // unaltered.
    const auto rewriteSetup = [](std::function<void(std::vector<std::uint8_t>*)> change) {
        return [change](std::size_t i, std::vector<std::uint8_t>* message) {
            if (i == 0) change(message);
        };
    };
    std::vector<ProxyCase> cases;
    ProxyCase refused;
    refused.label = "refused, with a reason longer than the reply";
    // Status 0 means refused. The second byte claims a reason of 255 characters while the last two
    // say that no data follows, so reading the claimed reason would run past the message.
    refused.plan.rewrite = rewriteSetup([](std::vector<std::uint8_t>* m) { m->assign({0, 255, 11, 0, 0, 0, 0, 0}); });
    cases.push_back(refused);
    ProxyCase shortSetup;
    shortSetup.label = "accepted with no screen data";
    // Status 1 accepts the connection, yet the length is 0: the fixed part that should name the
    // screens is not there.
    shortSetup.plan.rewrite = rewriteSetup([](std::vector<std::uint8_t>* m) { m->assign({1, 0, 11, 0, 0, 0, 0, 0}); });
    cases.push_back(shortSetup);
    ProxyCase largest;
    largest.label = "a set-up of the largest size there is (trailing bytes after the screens)";
    largest.plan.rewrite = rewriteSetup([](std::vector<std::uint8_t>* m) {
        // The length field counts 4-byte units in 16 bits, so the largest reply is 8 + 4 * 65535 =
        // 262148 bytes. The real content stays in front and zeros fill the rest, which is why the
        // answer must still be right.
        m->resize(8 + 4 * std::size_t{0xFFFF}, 0);
        const std::uint16_t units = 0xFFFF;
        std::memcpy(m->data() + 6, &units, 2);
    });
    largest.mayAnswer = true;
    largest.mustAnswer = true;
    cases.push_back(largest);
    ProxyCase manyScreens;
    manyScreens.label = "more screens than the set-up holds";
    // Byte 28 of the set-up reply is the number of screens. Claiming 255 with data for one must
    // end in a failure, not in a walk past the end.
    manyScreens.plan.rewrite = rewriteSetup([](std::vector<std::uint8_t>* m) { (*m)[28] = 255; });
    cases.push_back(manyScreens);
    for (std::size_t index = 1; index < replies_.size(); ++index) {
        ProxyCase c;
        c.label = "reply " + std::to_string(index) + " claims 1 GiB more";
        c.plan.rewrite = [index](std::size_t i, std::vector<std::uint8_t>* message) {
            if (i != index) return;
            // The length is in 4-byte units: 0x10000000 * 4 is 1 GiB. The bytes never come, so the
            // call has to fail within its bound.
            const std::uint32_t length = 0x10000000u;
            std::memcpy(message->data() + 4, &length, 4);
        };
        cases.push_back(c);
        ProxyCase lists;
        lists.label = "reply " + std::to_string(index) + " with its counts at their largest";
        lists.plan.rewrite = [index](std::size_t i, std::vector<std::uint8_t>* message) {
            if (i != index) return;
            // Fills bytes 8 to 31 and leaves type, sequence number and length alone, so the reply
            // is accepted as the awaited one and only its counts lie. Where those bytes are not
            // used the call may still answer.
            for (std::size_t at = 8; at + 2 <= 32; at += 2) std::memset(message->data() + at, 0xFF, 2);
        };
        lists.mayAnswer = true;
        cases.push_back(lists);
    }
    RunProxyCases(*proxy_, cases, 0.3, Queries::kModeAndMonitors);
}

// The screen's resources reply (GetScreenResourcesCurrent), told by its
// counts making up its length exactly.
bool IsResourcesReply(const std::vector<std::uint8_t>& m) {
    // Every reply has at least 32 bytes and starts with 1; errors and events start otherwise. The
    // counts below may be read only after this check.
    if (m.size() < 32 || m[0] != 1) return false;
    std::uint32_t length;
    std::uint16_t crtcs, outputs, modes, names;
    std::memcpy(&length, m.data() + 4, 4);
    std::memcpy(&crtcs, m.data() + 16, 2);
    std::memcpy(&outputs, m.data() + 18, 2);
    std::memcpy(&modes, m.data() + 20, 2);
    std::memcpy(&names, m.data() + 22, 2);
    // In 4-byte units a CRTC or an output takes 1, a mode 8, and the names are padded up. One of
    // each with 8 bytes of names gives 1 + 1 + 8 + 2 = 12 units, a message of 80 bytes. At least
    // one output is required because ListOutputs reads the first.
    return outputs >= 1 && length == crtcs + outputs + 8u * modes + (names + 3u) / 4 && m.size() == 32 + 4u * length;
}

// The resources reply with `count` outputs: output i is id(i, the first
// output's id).
void ListOutputs(std::vector<std::uint8_t>* m, std::size_t count,
                 const std::function<std::uint32_t(std::size_t, std::uint32_t)>& id) {
    std::uint16_t crtcs, outputs;
    std::memcpy(&crtcs, m->data() + 16, 2);
    std::memcpy(&outputs, m->data() + 18, 2);
    // The outputs follow the 32-byte header and the CRTC ids: with one CRTC they start at byte 36.
    const std::size_t outputsAt = 32 + 4u * crtcs;
    std::uint32_t first;
    // Read before the old list is erased, as the new ids may be built from it.
    std::memcpy(&first, m->data() + outputsAt, 4);
    std::vector<std::uint8_t> listed;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t value = id(i, first);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        listed.insert(listed.end(), bytes, bytes + 4);
    }
    // The old ids go and the new ones take their place, so the modes and names behind them only
    // move. For the 80-byte message, 300 outputs make 80 - 4 + 1200 = 1276 bytes.
    m->erase(m->begin() + static_cast<std::ptrdiff_t>(outputsAt),
             m->begin() + static_cast<std::ptrdiff_t>(outputsAt + 4u * outputs));
    m->insert(m->begin() + static_cast<std::ptrdiff_t>(outputsAt), listed.begin(), listed.end());
    const std::uint16_t newCount = static_cast<std::uint16_t>(count);
    std::memcpy(m->data() + 18, &newCount, 2);
    // Must agree with the new size, or the client would wait for bytes that do not come or take
    // the rest for another message. 1276 bytes give (1276 - 32) / 4 = 311 units.
    const std::uint32_t length = static_cast<std::uint32_t>((m->size() - 32) / 4);
    std::memcpy(m->data() + 4, &length, 4);
}

TEST_F(ProxiedSession, EveryOutputTheServerListsIsAskedAboutOnce) {
    ASSERT_EQ(ListLinuxMonitors(Options(proxy_->name())).monitors.size(), 1u);
    // Two, because the fixture's recorded session was the first.
    AwaitSessions(*proxy_, 2);
    // The number of messages in an ordinary monitors query, which includes one question about the
    // single output.
    const std::size_t plainRequests = ClientMessages(proxy_->LastSession().toServer).size();
    const struct {
        const char* label;
        std::function<std::uint32_t(std::size_t, std::uint32_t)> id;
        std::size_t asked;  // output queries
    } cases[] = {
        {"the one output listed 300 times", [](std::size_t, std::uint32_t first) { return first; }, 1},
        {"300 outputs, the server's own first",
         [](std::size_t i, std::uint32_t first) { return i == 0 ? first : 0x7000000u + static_cast<std::uint32_t>(i); },
         300},
    };
    int sessions = proxy_->sessions();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProxyPlan plan;
        const auto id = c.id;
        plan.rewrite = [id](std::size_t, std::vector<std::uint8_t>* message) {
            // The message is known by its shape rather than its index, so the plan does not depend
            // on where in the session the resources come.
            if (IsResourcesReply(*message)) ListOutputs(message, 300, id);
        };
        proxy_->SetPlan(plan);
        const MonitorList list = ListLinuxMonitors(Options(proxy_->name()));
        AwaitSessions(*proxy_, ++sessions);
        EXPECT_EQ(list.status, MonitorStatus::kAnswered);
        ASSERT_EQ(list.monitors.size(), 1u);  // the others are no outputs of this server's
        EXPECT_EQ(list.monitors[0].width, 1024u);
        // The one ordinary output question is taken out and the expected ones put in. If a plain
        // query had 8 messages, the repeated output would still give 8 and 300 different ones 307.
        EXPECT_EQ(ClientMessages(proxy_->LastSession().toServer).size(), plainRequests - 1 + c.asked);
    }
}

TEST_F(XServerTest, AServerKilledBetweenCallsOrDuringOne) {
    auto server = std::make_unique<Xvfb>(std::vector<std::string>{"1024x768x24"});
    ASSERT_TRUE(server->running());
    XProxy proxy(server->socketPath());
    ASSERT_TRUE(proxy.listening());
    ASSERT_EQ(Create(Options(proxy.name())).created, kDdOk);
    AwaitSessions(proxy, 1);
    const std::vector<Span> replies = ServerMessages(proxy.LastSession().toClient);
    // The plan below cuts inside replies[3], so four messages must exist.
    ASSERT_GE(replies.size(), 4u);

    // During one: the replies stop half way through the session and the
    // server is killed meanwhile; its end reaches the call before the bound.
    const Footprint before;
    ProxyPlan plan;
    plan.side = ProxyPlan::Side::kToClient;
    // One byte of the reply gets through, so the call is in the middle of a message when the
    // server dies.
    plan.at = replies[3].offset + 1;
    plan.action = ProxyPlan::Action::kStall;
    proxy.SetPlan(plan);
    std::thread killer([&server] {
        // Gives the call time to reach the stalled reply before the server goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server->Stop();
    });
    const Outcome during = Create(Options(proxy.name(), 10.0));
    // Joined before the main thread uses the server again, since the killer works on the same
    // object.
    killer.join();
    AwaitSessions(proxy, 2);
    EXPECT_EQ(during.created, kDdErrNoDirectDrawHw);
    // Half the bound of 10 s: an earlier end shows that the call noticed the lost connection and
    // did not simply run into its deadline.
    EXPECT_LT(during.seconds, 5.0);
    EXPECT_EQ(Footprint().descriptors, before.descriptors);

    // Between calls: a server that is gone is not reached; a new one on the
    // same display number is. The number is held first, as Xvfb takes the
    // lowest free one and the servers of tests running beside this one may
    // take it; when one already has, there is nothing to check there.
    const std::string name = server->name();
    {
        const DisplayNumber held(server->number());
        if (held.number() >= 0) {
            const Outcome after = Create(Options(name));
            EXPECT_EQ(after.how, MonitorStatus::kUnreachable);
        }
    }
    server = std::make_unique<Xvfb>(std::vector<std::string>{"800x600x16"});
    ASSERT_TRUE(server->running());
    const Outcome fresh = Create(Options(server->name()));
    EXPECT_EQ(fresh.created, kDdOk);
    // 800 and not 1024: the answer comes from the new server and nothing was kept from the old
    // one.
    EXPECT_EQ(fresh.width, 800u);
}

TEST_F(XServerTest, CallsFromSeveralThreadsAtOnceEachGetTheirOwnAnswer) {
    Xvfb first({"1024x768x24"}), second({"800x600x16"});
    ASSERT_TRUE(first.running() && second.running());
    SilentServer silent(SilentServer::Transport::kUnix);
    ASSERT_TRUE(silent.listening());
    // The threads only count mismatches, and the test judges the total once they have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is copied because the loop goes on changing it. The rest is taken by reference, which
        // holds because the threads are joined before those objects end. Odd threads expect 1024
        // and even ones 800, so a mixed-up answer is seen.
        threads.emplace_back([&, t] {
            const std::string name = t % 2 ? first.name() : second.name();
            const std::uint32_t width = t % 2 ? 1024 : 800;
            for (int i = 0; i < 25; ++i) {
                const Outcome o = Create(Options(name));
                if (o.created != kDdOk || o.width != width) ++wrong;
            }
        });
    }
    // One call that waits for its bound meanwhile: the others go on.
    const Outcome waited = Create(Options(silent.name(), 0.3));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(waited.how, MonitorStatus::kTimedOut);
}

TEST_F(XServerTest, AForkedChildQueriesAsItsParentDid) {
    Xvfb server({"1024x768x24"});
    ASSERT_TRUE(server.running());
    ASSERT_EQ(Create(Options(server.name())).created, kDdOk);  // the watchdog's thread runs in the parent
    SilentServer silent(SilentServer::Transport::kUnix);
    ASSERT_TRUE(silent.listening());
    // fork copies only the calling thread. The servers keep running on the parent's side, and the
    // child connects to them from outside.
    const pid_t child = fork();
    if (child == 0) {
        // The child has no watchdog thread of its parent's: its calls start one.
        const Outcome answered = Create(Options(server.name()));
        const Outcome bounded = Create(Options(silent.name(), 0.2));
        // The child reports through its exit code, because a failed expectation in it would not
        // reach the parent. _exit skips the destructors and exit handlers copied from the parent,
        // which might otherwise stop the Xvfb that the parent still uses.
        _exit(answered.created == kDdOk && answered.width == 1024 && bounded.how == MonitorStatus::kTimedOut &&
                      bounded.seconds < 2.0
                  ? 0
                  : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False when a signal ended the child, which tells a crash from a wrong answer.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(XServerTest, AServerThatGoesAwayNeverRaisesSigpipe) {
    // The process keeps SIGPIPE's default action (it ends the process): a
    // write to a closed connection must not raise it where it is delivered.
    struct sigaction saved;
    struct sigaction dflt;
    std::memset(&dflt, 0, sizeof dflt);
    dflt.sa_handler = SIG_DFL;
    // The earlier action is saved and put back at the end, so later tests run with the handling
    // they had.
    sigaction(SIGPIPE, &dflt, &saved);
    Xvfb server({"1024x768x24"});
    ASSERT_TRUE(server.running());
    XProxy proxy(server.socketPath());
    ASSERT_TRUE(proxy.listening());
    // 12 bytes is the length of a set-up request without authorization; 40 and 60 cut further on,
    // while requests are being written. A SIGPIPE would end the whole test program here, so
    // getting past the loop is itself part of the check.
    for (std::size_t at : {std::size_t{12}, std::size_t{40}, std::size_t{60}}) {
        ProxyPlan plan;
        plan.side = ProxyPlan::Side::kToServer;
        plan.at = at;
        plan.action = ProxyPlan::Action::kClose;
        proxy.SetPlan(plan);
        EXPECT_NE(Create(Options(proxy.name())).created, kDdOk);
    }
    sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
}  // namespace hostcaps::platform
