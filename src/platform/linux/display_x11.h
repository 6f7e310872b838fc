// The Linux stand-in for DirectDraw: the X server that DISPLAY names, reached
// through libX11 and libXrandr loaded at run time, with the display adapter's
// own memory report (vram_report.h) for the memory queries.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/display.h"
#include "platform/kernel.h"
#include "platform/linux/vram_report.h"

namespace hostcaps::platform {

constexpr const char* kX11Library = "libX11.so.6";
constexpr const char* kXrandrLibrary = "libXrandr.so.2";

// The X client libraries behind the stand-in. They are loaded at the first
// create that needs them (one with a display name) and then kept: a Windows
// build links the DirectDraw library at load time, and loading libX11 anew
// for each call would cost more than the call's own work. Only the libraries
// are kept; every DirectDraw object still opens and closes its own X
// connection.
//
// The first Acquire() loads libX11 and, when libX11 is usable, libXrandr,
// and looks up their functions; every later Acquire() returns what that
// first one found, without loading anything, so repeated creates add no
// library handles. A library missing at that first attempt stays missing
// for the holder's lifetime, as a library linked at load time would.
//
// The stand-in uses one holder for the whole process, ProcessX11Libraries().
// Tests make holders of their own (other file names, a missing library);
// such a holder gives its handles back when it is destroyed and must outlive
// every object created with it.
class X11Libraries {
public:
    struct Api;  // the functions looked up; defined beside the stand-in

    X11Libraries(std::string x11Library, std::string xrandrLibrary);
    ~X11Libraries();
    X11Libraries(const X11Libraries&) = delete;
    X11Libraries& operator=(const X11Libraries&) = delete;

    // Null when libX11 or one of the functions the stand-in needs is
    // missing. Without a usable libXrandr the result has no RandR functions
    // and modes come from the screen's size.
    const Api* Acquire();

private:
    void Load();

    std::string x11Name_;
    std::string xrandrName_;
    std::once_flag loaded_;
    HMODULE x11_ = nullptr;
    HMODULE xrandr_ = nullptr;
    std::unique_ptr<Api> api_;
};

// The holder of the native display service, for "libX11.so.6" and
// "libXrandr.so.2". It is made on first use and deliberately never
// destroyed: its two handles stay until the process ends (they are not
// given back during static destruction, when other clients of libX11 in the
// process may still run).
X11Libraries& ProcessX11Libraries();

struct X11DisplayOptions {
    const char* displayName = nullptr;  // as DISPLAY gives it; null or empty: no display
    X11Libraries* libraries = nullptr;  // null: ProcessX11Libraries()
    std::string drmRoot = kDrmClassRoot;
    const char* nvmlLibrary = kNvmlLibrary;  // null: not asked
};

// Opens the X server and makes a DirectDraw object over it with one
// reference. Fails with kDdErrNoDirectDrawHw, *object null and no connection
// left open, when there is no display name, libX11 is missing or the server
// refuses the connection. Without a display name the libraries are not
// loaded; otherwise they stay with their holder, whatever the outcome.
HRESULT CreateX11DirectDraw(const X11DisplayOptions& options, IDirectDraw7** object);

}  // namespace hostcaps::platform
