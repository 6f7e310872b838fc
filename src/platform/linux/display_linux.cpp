/*
 * Creates DirectDraw objects on Linux from a display mode read off the X server or, failing that,
 * the Wayland compositor. Both ways in, the native service and CreateLinuxDirectDraw, put a
 * display source on the stack over a set of options and hand it to standin::CreateDirectDraw. The
 * source's ReadMode runs the two queries under one deadline and keeps the status, which
 * CreateLinuxDirectDraw then reports. The native service reads the environment again at each
 * create, so a changed variable counts from the next one.
 */
#include "platform/linux/display_linux.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/posix/wayland/display_wayland.h"
#include "platform/standin/directdraw.h"

namespace hostcaps::platform {

namespace {

// The adapter's own memory report (DRM, else NVIDIA's library).
class LinuxVideoMemory final : public standin::VideoMemorySource {
public:
    // The root is copied but the library name is kept as a pointer, so that string must outlive
    // this object; null means the library is not asked.
    LinuxVideoMemory(const std::string& drmRoot, const char* nvmlLibrary)
        : drmRoot_(drmRoot), nvmlLibrary_(nvmlLibrary) {}
    standin::VideoMemory Read() override {
        const AdapterMemory memory = ReadAdapterMemory(drmRoot_, nvmlLibrary_);
        return {memory.total, memory.free};
    }

private:
    std::string drmRoot_;
    const char* nvmlLibrary_;
};

// The X server, else the Wayland compositor, that the options name, within
// one bound for both.
class LinuxDisplaySource final : public standin::DisplayModeSource {
public:
    explicit LinuxDisplaySource(const LinuxDisplayOptions& options) : options_(options) {}

    // True only for kAnswered. Both queries write to the same mode, and Wayland is tried only
    // after X has given none.
    bool ReadMode(DisplayMode* mode) override {
        DisplayLibraries& libraries = LibrariesOf(options_);
        how_ = AskDisplays(
            options_,
            [&](const char* name, const Deadline& deadline) { return ReadXMode(name, deadline, libraries, mode); },
            [&](const char* socket, const char* runtimeDir, const Deadline& deadline) {
                return ReadWaylandMode(socket, runtimeDir, deadline, libraries, mode);
            });
        return how_ == MonitorStatus::kAnswered;
    }

    std::unique_ptr<standin::VideoMemorySource> NewVideoMemorySource() override {
        return std::unique_ptr<standin::VideoMemorySource>(
            new (std::nothrow) LinuxVideoMemory(options_.drmRoot, options_.nvmlLibrary));
    }

    MonitorStatus how() const { return how_; }

private:
    // A reference, not a copy: the options must outlive this source.
    const LinuxDisplayOptions& options_;
    MonitorStatus how_ = MonitorStatus::kNoDisplay;
};

class LinuxDisplay final : public DisplayServices {
public:
    HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** object, const GUID& iid, void* outer) override {
        LinuxDisplayOptions options = LinuxDisplayOptions::FromEnvironment();
        if (!NvidiaDriverPresent()) options.nvmlLibrary = nullptr;
        LinuxDisplaySource display(options);
        return standin::CreateDirectDraw(display, driver, object, iid, outer);
    }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

double DisplayTimeoutSeconds(const char* text) {
    if (!text) return kDefaultDisplayTimeoutSeconds;
    std::string number(text);
    while (!number.empty() && IsSpace(number.back())) number.pop_back();
    std::size_t start = 0;
    while (start < number.size() && IsSpace(number[start])) ++start;
    number.erase(0, start);
    // Decimal digits, a point and an exponent: not the hexadecimal numbers,
    // infinities and NaNs that strtod takes too.
    if (number.empty() || number.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return kDefaultDisplayTimeoutSeconds;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // The character filter still lets through text such as "1-2" or "e5"; strtod stops early
    // there, so *end is not the terminator and the default is used. "1e3" gives 1000, while "0",
    // "-1" and "3601" fall back to the default.
    if (!end || *end != '\0' || !(value > 0) || value > 3600) return kDefaultDisplayTimeoutSeconds;
    return value;
}

LinuxDisplayOptions LinuxDisplayOptions::FromEnvironment() {
    LinuxDisplayOptions options;
    // getenv's pointers are kept without copying, so the options are good only while the
    // environment stays unchanged.
    options.displayName = std::getenv("DISPLAY");
    options.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    options.runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    options.timeoutSeconds = DisplayTimeoutSeconds(std::getenv(kDisplayTimeoutVariable));
    return options;
}

HRESULT CreateLinuxDirectDraw(const LinuxDisplayOptions& options, IDirectDraw7** object, MonitorStatus* how) {
    LinuxDisplaySource display(options);
    const HRESULT created = standin::CreateDirectDraw(display, nullptr, object, kIidDirectDraw7, nullptr);
    // Stays kNoDisplay when ReadMode was not reached; *how is left untouched when object is null.
    if (how && object) *how = display.how();
    return created;
}

DisplayServices& NativeDisplay() {
    static LinuxDisplay display;
    return display;
}

}  // namespace hostcaps::platform
