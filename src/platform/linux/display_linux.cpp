#include "platform/linux/display_linux.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/linux/display_wayland.h"
#include "platform/standin/directdraw.h"

namespace hostcaps::platform {

namespace {

// The adapter's own memory report (DRM, else NVIDIA's library).
class LinuxVideoMemory final : public standin::VideoMemorySource {
public:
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

    bool ReadMode(DisplayMode* mode) override {
        const bool x = options_.displayName && *options_.displayName;
        const bool wayland = options_.waylandDisplay && *options_.waylandDisplay;
        if (!x && !wayland) return false;
        SigpipeGuard sigpipe;
        DisplayLibraries& libraries = options_.libraries ? *options_.libraries : ProcessDisplayLibraries();
        const Deadline deadline = Deadline::After(options_.timeoutSeconds);
        if (x) how_ = ReadXMode(options_.displayName, deadline, libraries, mode);
        if (how_ != DisplayQuery::kAnswered && wayland)
            how_ = ReadWaylandMode(options_.waylandDisplay, options_.runtimeDir, deadline, libraries, mode);
        return how_ == DisplayQuery::kAnswered;
    }

    std::unique_ptr<standin::VideoMemorySource> NewVideoMemorySource() override {
        return std::unique_ptr<standin::VideoMemorySource>(
            new (std::nothrow) LinuxVideoMemory(options_.drmRoot, options_.nvmlLibrary));
    }

    DisplayQuery how() const { return how_; }

private:
    const LinuxDisplayOptions& options_;
    DisplayQuery how_ = DisplayQuery::kNoDisplay;
};

class LinuxDisplay final : public DisplayServices {
public:
    HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** object, const GUID& iid, void* outer) override {
        LinuxDisplayOptions options;
        options.displayName = std::getenv("DISPLAY");
        options.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
        options.runtimeDir = std::getenv("XDG_RUNTIME_DIR");
        options.timeoutSeconds = DisplayTimeoutSeconds(std::getenv(kDisplayTimeoutVariable));
        if (!NvidiaDriverPresent()) options.nvmlLibrary = nullptr;
        LinuxDisplaySource display(options);
        return standin::CreateDirectDraw(display, driver, object, iid, outer);
    }
};

}  // namespace

HRESULT CreateLinuxDirectDraw(const LinuxDisplayOptions& options, IDirectDraw7** object, DisplayQuery* how) {
    LinuxDisplaySource display(options);
    const HRESULT created = standin::CreateDirectDraw(display, nullptr, object, kIidDirectDraw7, nullptr);
    if (how && object) *how = display.how();
    return created;
}

DisplayServices& NativeDisplay() {
    static LinuxDisplay display;
    return display;
}

}  // namespace hostcaps::platform
