#include "platform/linux/display_x11.h"

// The X headers serve for types only: every function is looked up in the
// libraries loaded at run time.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/kernel.h"
#include "platform/wide.h"

namespace hostcaps::platform {

namespace {

// Present in libX11 from 1.7 on; looked up, not required.
using SetIOErrorExitHandlerFn = void (*)(::Display*, void (*)(::Display*, void*), void*);

struct X11Api {
    decltype(&::XOpenDisplay) openDisplay = nullptr;
    decltype(&::XCloseDisplay) closeDisplay = nullptr;
    decltype(&::XDefaultScreen) defaultScreen = nullptr;
    decltype(&::XRootWindow) rootWindow = nullptr;
    decltype(&::XDefaultDepth) defaultDepth = nullptr;
    decltype(&::XDefaultVisual) defaultVisual = nullptr;
    decltype(&::XDisplayWidth) displayWidth = nullptr;
    decltype(&::XDisplayHeight) displayHeight = nullptr;
    decltype(&::XListPixmapFormats) listPixmapFormats = nullptr;
    decltype(&::XFree) free = nullptr;
    decltype(&::XSetErrorHandler) setErrorHandler = nullptr;
    decltype(&::XSetIOErrorHandler) setIOErrorHandler = nullptr;
    SetIOErrorExitHandlerFn setIOErrorExitHandler = nullptr;
};

struct RandrApi {
    decltype(&::XRRQueryExtension) QueryExtension = nullptr;
    decltype(&::XRRQueryVersion) QueryVersion = nullptr;
    decltype(&::XRRGetScreenResources) GetScreenResources = nullptr;
    decltype(&::XRRGetScreenResourcesCurrent) GetScreenResourcesCurrent = nullptr;  // 1.3
    decltype(&::XRRGetOutputPrimary) GetOutputPrimary = nullptr;                    // 1.3
    decltype(&::XRRGetOutputInfo) GetOutputInfo = nullptr;
    decltype(&::XRRGetCrtcInfo) GetCrtcInfo = nullptr;
    decltype(&::XRRFreeScreenResources) FreeScreenResources = nullptr;
    decltype(&::XRRFreeOutputInfo) FreeOutputInfo = nullptr;
    decltype(&::XRRFreeCrtcInfo) FreeCrtcInfo = nullptr;
};

template <typename Fn>
bool Resolve(HMODULE library, const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(NativeKernel().GetProcAddress(library, name));
    return *slot != nullptr;
}

HMODULE OpenLibrary(const char* file) {
    if (!file || !*file) return nullptr;
    const WideString name = Utf8ToWide(file);
    return NativeKernel().LoadLibraryW(name.c_str());
}

bool ResolveX11(HMODULE lib, X11Api* api) {
    bool ok = Resolve(lib, "XOpenDisplay", &api->openDisplay);
    ok = Resolve(lib, "XCloseDisplay", &api->closeDisplay) && ok;
    ok = Resolve(lib, "XDefaultScreen", &api->defaultScreen) && ok;
    ok = Resolve(lib, "XRootWindow", &api->rootWindow) && ok;
    ok = Resolve(lib, "XDefaultDepth", &api->defaultDepth) && ok;
    ok = Resolve(lib, "XDefaultVisual", &api->defaultVisual) && ok;
    ok = Resolve(lib, "XDisplayWidth", &api->displayWidth) && ok;
    ok = Resolve(lib, "XDisplayHeight", &api->displayHeight) && ok;
    ok = Resolve(lib, "XListPixmapFormats", &api->listPixmapFormats) && ok;
    ok = Resolve(lib, "XFree", &api->free) && ok;
    ok = Resolve(lib, "XSetErrorHandler", &api->setErrorHandler) && ok;
    ok = Resolve(lib, "XSetIOErrorHandler", &api->setIOErrorHandler) && ok;
    Resolve(lib, "XSetIOErrorExitHandler", &api->setIOErrorExitHandler);
    return ok;
}

bool ResolveRandr(HMODULE lib, RandrApi* api) {
    bool ok = Resolve(lib, "XRRQueryExtension", &api->QueryExtension);
    ok = Resolve(lib, "XRRQueryVersion", &api->QueryVersion) && ok;
    ok = Resolve(lib, "XRRGetScreenResources", &api->GetScreenResources) && ok;
    ok = Resolve(lib, "XRRGetOutputInfo", &api->GetOutputInfo) && ok;
    ok = Resolve(lib, "XRRGetCrtcInfo", &api->GetCrtcInfo) && ok;
    ok = Resolve(lib, "XRRFreeScreenResources", &api->FreeScreenResources) && ok;
    ok = Resolve(lib, "XRRFreeOutputInfo", &api->FreeOutputInfo) && ok;
    ok = Resolve(lib, "XRRFreeCrtcInfo", &api->FreeCrtcInfo) && ok;
    Resolve(lib, "XRRGetScreenResourcesCurrent", &api->GetScreenResourcesCurrent);
    Resolve(lib, "XRRGetOutputPrimary", &api->GetOutputPrimary);
    return ok;
}

}  // namespace

struct X11Libraries::Api {
    X11Api x11;
    bool hasRandr = false;  // libXrandr loaded with every function it must have
    RandrApi randr;
};

X11Libraries::X11Libraries(std::string x11Library, std::string xrandrLibrary)
    : x11Name_(std::move(x11Library)), xrandrName_(std::move(xrandrLibrary)) {}

X11Libraries::~X11Libraries() {
    // libXrandr hooks itself into each connection it serves and unhooks as the
    // connection closes; by now every connection made with this holder is
    // closed, so it goes first, libX11 after it.
    if (xrandr_) NativeKernel().FreeLibrary(xrandr_);
    if (x11_) NativeKernel().FreeLibrary(x11_);
}

const X11Libraries::Api* X11Libraries::Acquire() {
    std::call_once(loaded_, [this] { Load(); });
    return api_.get();
}

void X11Libraries::Load() {
    HMODULE x11 = OpenLibrary(x11Name_.c_str());
    if (!x11) return;
    auto api = std::unique_ptr<Api>(new (std::nothrow) Api);
    if (!api || !ResolveX11(x11, &api->x11)) {
        NativeKernel().FreeLibrary(x11);
        return;
    }
    if (HMODULE xrandr = OpenLibrary(xrandrName_.c_str())) {
        if (ResolveRandr(xrandr, &api->randr)) {
            api->hasRandr = true;
            xrandr_ = xrandr;
        } else {
            api->randr = RandrApi{};
            NativeKernel().FreeLibrary(xrandr);
        }
    }
    x11_ = x11;
    api_ = std::move(api);
}

X11Libraries& ProcessX11Libraries() {
    // Never destroyed: see the header.
    static X11Libraries* const libraries = new X11Libraries(kX11Library, kXrandrLibrary);
    return *libraries;
}

namespace {

// While a query runs, protocol errors on our connection are counted and a
// lost connection is noted, instead of reaching Xlib's default handlers,
// which end the process. Errors on other connections of the process go to
// the handlers that were in place. (A lost connection is survived only where
// libX11 has per-connection exit handlers, from 1.7 on; older ones end the
// process after any I/O error handler, as for every Xlib client.)
struct ErrorTrapState {
    ::Display* display = nullptr;
    int errors = 0;
    bool lost = false;
    XErrorHandler previous = nullptr;
    XIOErrorHandler previousIO = nullptr;
};
ErrorTrapState g_trap;

int TrapError(::Display* display, XErrorEvent* event) {
    if (display == g_trap.display) {
        ++g_trap.errors;
        return 0;
    }
    return g_trap.previous ? g_trap.previous(display, event) : 0;
}

int TrapIOError(::Display* display) {
    if (display == g_trap.display) {
        g_trap.lost = true;
        return 0;
    }
    return g_trap.previousIO ? g_trap.previousIO(display) : 0;
}

class ErrorTrap {
public:
    ErrorTrap(const X11Api& api, ::Display* display) : api_(api) {
        g_trap.display = display;
        g_trap.errors = 0;
        g_trap.lost = false;
        g_trap.previous = api_.setErrorHandler(TrapError);
        g_trap.previousIO = api_.setIOErrorExitHandler ? api_.setIOErrorHandler(TrapIOError) : nullptr;
    }
    ~ErrorTrap() {
        api_.setErrorHandler(g_trap.previous);
        if (api_.setIOErrorExitHandler) api_.setIOErrorHandler(g_trap.previousIO);
        g_trap = ErrorTrapState{};
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    int errors() const { return g_trap.errors; }
    bool lost() const { return g_trap.lost; }

private:
    const X11Api& api_;
};

class X11DirectDraw final : public IDirectDraw7 {
public:
    X11DirectDraw(const X11Libraries::Api& libraries, ::Display* display, const X11DisplayOptions& options)
        : api_(libraries.x11),
          randr_(libraries.randr),
          hasRandr_(libraries.hasRandr),
          display_(display),
          drmRoot_(options.drmRoot),
          nvmlLibrary_(options.nvmlLibrary) {
        screen_ = api_.defaultScreen(display_);
        if (api_.setIOErrorExitHandler) api_.setIOErrorExitHandler(display_, &X11DirectDraw::LostServer, this);
    }

    // RandR is optional: without the library or the extension the screen's
    // own size is the mode. The version is asked with the first query of the
    // mode (ModeFromRandr), which saves a round trip of its own.
    void AttachRandr() {
        if (!hasRandr_) return;
        int eventBase = 0, errorBase = 0;
        ErrorTrap trap(api_, display_);
        hasRandr_ = randr_.QueryExtension(display_, &eventBase, &errorBase) && !lost_ && trap.errors() == 0;
    }

    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return kDdErrInvalidParams;
        if (lost_) return kDdErrGeneric;
        ErrorTrap trap(api_, display_);
        std::uint32_t width = static_cast<std::uint32_t>(api_.displayWidth(display_, screen_));
        std::uint32_t height = static_cast<std::uint32_t>(api_.displayHeight(display_, screen_));
        if (hasRandr_) ModeFromRandr(&width, &height);
        const int depth = api_.defaultDepth(display_, screen_);
        std::uint32_t bitsPerPixel = BitsPerPixel(depth);
        Visual* visual = api_.defaultVisual(display_, screen_);
        if (lost_) return kDdErrGeneric;

        desc->dwFlags = kDdsdWidth | kDdsdHeight | kDdsdPitch | kDdsdPixelFormat;
        desc->dwWidth = width;
        desc->dwHeight = height;
        desc->lPitch = static_cast<std::int32_t>((static_cast<std::uint64_t>(width) * bitsPerPixel + 7) / 8);
        DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
        std::memset(&pf, 0, sizeof pf);
        pf.dwSize = sizeof pf;
        pf.dwRGBBitCount = bitsPerPixel;
        pf.dwFlags = kDdpfRgb;
        if (visual && (visual->c_class == TrueColor || visual->c_class == DirectColor)) {
            pf.dwRBitMask = static_cast<std::uint32_t>(visual->red_mask);
            pf.dwGBitMask = static_cast<std::uint32_t>(visual->green_mask);
            pf.dwBBitMask = static_cast<std::uint32_t>(visual->blue_mask);
        } else if (bitsPerPixel == 8) {
            pf.dwFlags |= kDdpfPaletteIndexed8;
        }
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
    ~X11DirectDraw() override {
        // The connection is closed; the libraries stay with their holder.
        ErrorTrap trap(api_, display_);
        api_.closeDisplay(display_);
    }

    static void LostServer(::Display*, void* self) {
        // The connection is gone: later queries fail instead of the process
        // being ended.
        static_cast<X11DirectDraw*>(self)->lost_ = true;
    }

    // The mode of the primary output's CRTC, else of the first connected
    // output that has one; width and height stay as they are otherwise.
    //
    // RandR 1.2 is needed for outputs and CRTCs, 1.3 for the current
    // resources (without the probe of the outputs that the 1.2 request makes)
    // and for the primary output. The current resources are asked before the
    // version: libXrandr sends its version query in the same round trip when
    // it does not know the server's version yet, and the version query after
    // it is then answered from what that one learnt. A server older than 1.3
    // refuses the request (the error is trapped) and, from 1.2 on, is asked
    // the 1.2 way.
    void ModeFromRandr(std::uint32_t* width, std::uint32_t* height) {
        const Window root = api_.rootWindow(display_, screen_);
        XRRScreenResources* res =
            randr_.GetScreenResourcesCurrent ? randr_.GetScreenResourcesCurrent(display_, root) : nullptr;
        int major = 0, minor = 0;
        const bool versionKnown = !lost_ && randr_.QueryVersion(display_, &major, &minor) && !lost_;
        if (!versionKnown || major < 1 || (major == 1 && minor < 2)) {
            if (res) randr_.FreeScreenResources(res);
            return;
        }
        const bool v13 = major > 1 || minor >= 3;
        if (!res && !v13) res = randr_.GetScreenResources(display_, root);
        if (!res) return;
        const bool askPrimary = v13 && randr_.GetOutputPrimary;
        if (res->noutput == 1)
            ModeOfOnlyOutput(res, root, askPrimary, width, height);
        else
            ModeOfOutputs(res, root, askPrimary, width, height);
        randr_.FreeScreenResources(res);
    }

    void ModeOfOutputs(XRRScreenResources* res, Window root, bool askPrimary, std::uint32_t* width,
                       std::uint32_t* height) {
        bool found = false;
        if (askPrimary) {
            const RROutput primary = randr_.GetOutputPrimary(display_, root);
            if (primary != None) found = ModeOfOutput(res, primary, false, width, height);
        }
        for (int i = 0; !found && !lost_ && i < res->noutput; ++i)
            found = ModeOfOutput(res, res->outputs[i], true, width, height);
    }

    // With a single output the primary output is that one or none, and while
    // it is connected both ways to the mode end at its CRTC: the primary
    // output is asked for only when it is disconnected, which saves a round
    // trip on single-output screens (Xvfb, most virtual machines).
    void ModeOfOnlyOutput(XRRScreenResources* res, Window root, bool askPrimary, std::uint32_t* width,
                          std::uint32_t* height) {
        if (lost_) return;
        const RROutput only = res->outputs[0];
        XRROutputInfo* info = randr_.GetOutputInfo(display_, res, only);
        if (!info) return;
        bool usable = info->connection == RR_Connected;
        if (!usable && askPrimary && !lost_) usable = randr_.GetOutputPrimary(display_, root) == only;
        if (usable) ModeOfCrtc(res, info->crtc, width, height);
        randr_.FreeOutputInfo(info);
    }

    bool ModeOfOutput(XRRScreenResources* res, RROutput output, bool mustBeConnected, std::uint32_t* width,
                      std::uint32_t* height) {
        if (lost_) return false;
        XRROutputInfo* info = randr_.GetOutputInfo(display_, res, output);
        if (!info) return false;
        bool found = false;
        if (!mustBeConnected || info->connection == RR_Connected) found = ModeOfCrtc(res, info->crtc, width, height);
        randr_.FreeOutputInfo(info);
        return found;
    }

    // The size of the CRTC's mode; false, width and height as they were,
    // when the CRTC is off or gives nothing.
    bool ModeOfCrtc(XRRScreenResources* res, RRCrtc crtcId, std::uint32_t* width, std::uint32_t* height) {
        if (crtcId == None || lost_) return false;
        XRRCrtcInfo* crtc = randr_.GetCrtcInfo(display_, res, crtcId);
        if (!crtc) return false;
        bool found = false;
        if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
            *width = crtc->width;
            *height = crtc->height;
            found = true;
        }
        randr_.FreeCrtcInfo(crtc);
        return found;
    }

    // Bits per pixel of the pixmap format of the root window's depth, as a
    // frame buffer stores them: depth 24 is stored in 32.
    std::uint32_t BitsPerPixel(int depth) {
        int count = 0;
        XPixmapFormatValues* formats = api_.listPixmapFormats(display_, &count);
        std::uint32_t bits = 0;
        if (formats) {
            for (int i = 0; i < count; ++i) {
                if (formats[i].depth == depth && formats[i].bits_per_pixel > 0) {
                    bits = static_cast<std::uint32_t>(formats[i].bits_per_pixel);
                    break;
                }
            }
            api_.free(formats);
        }
        if (bits == 0 && depth > 0) {
            // No format listed for the depth: the smallest unit that holds it.
            bits = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : depth <= 16 ? 16 : depth <= 24 ? 24 : 32;
        }
        return bits;
    }

    const AdapterMemory& Memory() {
        if (!memoryRead_) {
            memory_ = ReadAdapterMemory(drmRoot_, nvmlLibrary_);
            memoryRead_ = true;
        }
        return memory_;
    }

    std::uint32_t references_ = 1;
    const X11Api& api_;
    const RandrApi& randr_;
    bool hasRandr_ = false;
    ::Display* display_;
    int screen_ = 0;
    bool lost_ = false;
    std::string drmRoot_;
    const char* nvmlLibrary_;
    bool memoryRead_ = false;
    AdapterMemory memory_;
};

class X11Display final : public DisplayServices {
public:
    HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** object, const GUID& iid, void* outer) override {
        if (!object) return kDdErrInvalidParams;
        *object = nullptr;
        if (iid != kIidDirectDraw7) return kENoInterface;
        if (outer) return kClassENoAggregation;
        if (driver) return kDdErrInvalidDirectDrawGuid;  // only the active display driver
        X11DisplayOptions options;
        options.displayName = std::getenv("DISPLAY");
        if (options.displayName && *options.displayName && !NvidiaDriverPresent()) options.nvmlLibrary = nullptr;
        return CreateX11DirectDraw(options, object);
    }
};

}  // namespace

HRESULT CreateX11DirectDraw(const X11DisplayOptions& options, IDirectDraw7** object) {
    if (!object) return kDdErrInvalidParams;
    *object = nullptr;
    if (!options.displayName || !*options.displayName) return kDdErrNoDirectDrawHw;
    X11Libraries& libraries = options.libraries ? *options.libraries : ProcessX11Libraries();
    const X11Libraries::Api* api = libraries.Acquire();
    if (!api) return kDdErrNoDirectDrawHw;
    ::Display* display = api->x11.openDisplay(options.displayName);
    if (!display) return kDdErrNoDirectDrawHw;
    auto* dd = new (std::nothrow) X11DirectDraw(*api, display, options);
    if (!dd) {
        api->x11.closeDisplay(display);
        return kDdErrOutOfMemory;
    }
    dd->AttachRandr();
    *object = dd;
    return kDdOk;
}

DisplayServices& NativeDisplay() {
    static X11Display display;
    return display;
}

}  // namespace hostcaps::platform
