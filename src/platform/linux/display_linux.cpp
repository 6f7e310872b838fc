#include "platform/linux/display_linux.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/linux/display_wayland.h"

namespace hostcaps::platform {

namespace {

class LinuxDirectDraw final : public IDirectDraw7 {
public:
    LinuxDirectDraw(const DisplayMode& mode, const LinuxDisplayOptions& options)
        : mode_(mode), drmRoot_(options.drmRoot), nvmlLibrary_(options.nvmlLibrary) {}

    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return kDdErrInvalidParams;
        desc->dwFlags = kDdsdWidth | kDdsdHeight | kDdsdPitch | kDdsdPixelFormat;
        desc->dwWidth = mode_.width;
        desc->dwHeight = mode_.height;
        desc->lPitch =
            static_cast<std::int32_t>((static_cast<std::uint64_t>(mode_.width) * mode_.bitsPerPixel + 7) / 8);
        DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
        std::memset(&pf, 0, sizeof pf);
        pf.dwSize = sizeof pf;
        pf.dwRGBBitCount = mode_.bitsPerPixel;
        pf.dwFlags = kDdpfRgb | (mode_.paletted ? kDdpfPaletteIndexed8 : 0u);
        pf.dwRBitMask = mode_.redMask;
        pf.dwGBitMask = mode_.greenMask;
        pf.dwBBitMask = mode_.blueMask;
        return kDdOk;
    }

    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* helCaps) override {
        if (!driverCaps && !helCaps) return kDdErrInvalidParams;
        if ((driverCaps && driverCaps->dwSize != sizeof(DDCAPS)) || (helCaps && helCaps->dwSize != sizeof(DDCAPS)))
            return kDdErrInvalidParams;
        if (driverCaps) {
            const AdapterMemory& memory = Memory();
            std::memset(driverCaps, 0, sizeof *driverCaps);
            driverCaps->dwSize = sizeof *driverCaps;
            driverCaps->dwVidMemTotal = ClampToUint32(memory.total);
            driverCaps->dwVidMemFree = ClampToUint32(memory.free);
        }
        if (helCaps) {
            // Emulation has no video memory of its own.
            std::memset(helCaps, 0, sizeof *helCaps);
            helCaps->dwSize = sizeof *helCaps;
        }
        return kDdOk;
    }

    HRESULT GetAvailableVidMem(DDSCAPS2* caps, std::uint32_t* total, std::uint32_t* free) override {
        if (!caps) return kDdErrInvalidParams;
        std::uint64_t t = 0, f = 0;
        // Non-local (system memory the adapter maps) is not reported by
        // either source; local memory is what they give.
        if (!(caps->dwCaps & kDdsCapsNonLocalVidMem)) {
            const AdapterMemory& memory = Memory();
            t = memory.total;
            f = memory.free;
        }
        if (total) *total = ClampToUint32(t);
        if (free) *free = ClampToUint32(f);
        return kDdOk;
    }

    std::uint32_t AddRef() override { return ++references_; }

    std::uint32_t Release() override {
        const std::uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    ~LinuxDirectDraw() override = default;

    const AdapterMemory& Memory() {
        if (!memoryRead_) {
            memory_ = ReadAdapterMemory(drmRoot_, nvmlLibrary_);
            memoryRead_ = true;
        }
        return memory_;
    }

    std::uint32_t references_ = 1;
    DisplayMode mode_;
    std::string drmRoot_;
    const char* nvmlLibrary_;
    bool memoryRead_ = false;
    AdapterMemory memory_;
};

class LinuxDisplay final : public DisplayServices {
public:
    HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** object, const GUID& iid, void* outer) override {
        if (!object) return kDdErrInvalidParams;
        *object = nullptr;
        if (iid != kIidDirectDraw7) return kENoInterface;
        if (outer) return kClassENoAggregation;
        if (driver) return kDdErrInvalidDirectDrawGuid;  // only the active display driver
        LinuxDisplayOptions options = LinuxDisplayOptions::FromEnvironment();
        if (!NvidiaDriverPresent()) options.nvmlLibrary = nullptr;
        return CreateLinuxDirectDraw(options, object);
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
    if (!end || *end != '\0' || !(value > 0) || value > 3600) return kDefaultDisplayTimeoutSeconds;
    return value;
}

LinuxDisplayOptions LinuxDisplayOptions::FromEnvironment() {
    LinuxDisplayOptions options;
    options.displayName = std::getenv("DISPLAY");
    options.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    options.runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    options.timeoutSeconds = DisplayTimeoutSeconds(std::getenv(kDisplayTimeoutVariable));
    return options;
}

HRESULT CreateLinuxDirectDraw(const LinuxDisplayOptions& options, IDirectDraw7** object, DisplayQuery* how) {
    if (!object) return kDdErrInvalidParams;
    *object = nullptr;
    DisplayLibraries& libraries = LibrariesOf(options);
    DisplayMode mode;
    DisplayQuery answer = DisplayQuery::kNoDisplay;
    try {
        answer = AskDisplays(
            options,
            [&](const char* name, const Deadline& deadline) { return ReadXMode(name, deadline, libraries, &mode); },
            [&](const char* socket, const char* runtimeDir, const Deadline& deadline) {
                return ReadWaylandMode(socket, runtimeDir, deadline, libraries, &mode);
            });
    } catch (const std::bad_alloc&) {
        // Everything the query held is freed on the way out.
        if (how) *how = DisplayQuery::kBroken;
        return kDdErrOutOfMemory;
    }
    if (how) *how = answer;
    if (answer != DisplayQuery::kAnswered) return kDdErrNoDirectDrawHw;
    auto* dd = new (std::nothrow) LinuxDirectDraw(mode, options);
    if (!dd) return kDdErrOutOfMemory;
    *object = dd;
    return kDdOk;
}

DisplayServices& NativeDisplay() {
    static LinuxDisplay display;
    return display;
}

}  // namespace hostcaps::platform
