/*
 * Reads an X screen's mode and monitors from the connection set-up and the RandR extension.
 * ReadScreen opens a connection for the length of one call and fills the facts and the RandR
 * state, from which ReadXMode and ReadXMonitors build their results after it has closed. Both fall
 * back on the set-up's figures when RandR is absent, and write to the caller's objects only once
 * everything has been read.
 */
#include "platform/posix/x11/display_x.h"

#include <utility>

#include "platform/posix/x11/x_randr.h"

namespace hostcaps::platform {

namespace {

constexpr std::uint8_t kTrueColor = 4;
constexpr std::uint8_t kDirectColor = 5;

// Size, depth and colour layout from the set-up alone; ReadXMode may then refine the size with
// RandR.
DisplayMode ModeOfScreen(const XScreenFacts& facts) {
    DisplayMode mode;
    mode.width = facts.width;
    mode.height = facts.height;
    std::uint32_t bits = facts.bitsPerPixel;
    const std::uint32_t depth = facts.rootDepth;
    // A depth of 15 gives 16 bits, for example, and 30 gives 32.
    if (bits == 0) {
        // No format listed for the depth: the smallest unit that holds it.
        bits = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : depth <= 16 ? 16 : depth <= 24 ? 24 : 32;
    }
    mode.bitsPerPixel = bits;
    // Only these two visual classes describe colours by masks. With another class the masks keep
    // their defaults, and 8 bits per pixel means a palette.
    if (facts.visualClass == kTrueColor || facts.visualClass == kDirectColor) {
        mode.redMask = facts.redMask;
        mode.greenMask = facts.greenMask;
        mode.blueMask = facts.blueMask;
    } else if (bits == 8) {
        mode.paletted = true;
    }
    return mode;
}

// The set-up and the screen's RandR state.
MonitorStatus ReadScreen(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                         XScreenFacts* facts, RandrScreen* randr) {
    if (!displayName || !*displayName) return MonitorStatus::kNoDisplay;
    XConnection x(deadline);
    const MonitorStatus opened = x.Open(displayName, libraries.Xau(), "RANDR", facts);
    if (opened != MonitorStatus::kAnswered) return opened;
    // A missing extension is no failure here: callers look at randr->present. Only a reading that
    // breaks off returns a failure, worked out from the deadline.
    if (!ReadRandrScreen(x, facts->root, randr)) return FailureOf(deadline);
    return MonitorStatus::kAnswered;
}

}  // namespace

MonitorStatus ReadXMode(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                        DisplayMode* mode) {
    XScreenFacts facts;
    RandrScreen randr;
    const MonitorStatus answer = ReadScreen(displayName, deadline, libraries, &facts, &randr);
    if (answer != MonitorStatus::kAnswered) return answer;
    DisplayMode result = ModeOfScreen(facts);
    // The screen's size goes in as the starting value; bits per pixel and masks stay those of the
    // screen.
    if (randr.present) ChooseRandrMode(randr.primary, randr.outputs, randr.crtcs, &result.width, &result.height);
    *mode = result;
    return MonitorStatus::kAnswered;
}

MonitorStatus ReadXMonitors(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                            std::vector<MonitorInfo>* monitors, bool* withoutRandr) {
    XScreenFacts facts;
    RandrScreen randr;
    const MonitorStatus answer = ReadScreen(displayName, deadline, libraries, &facts, &randr);
    if (answer != MonitorStatus::kAnswered) return answer;
    // The root window has one depth, so all monitors of the screen share this figure.
    const std::uint32_t bits = ModeOfScreen(facts).bitsPerPixel;
    monitors->clear();
    *withoutRandr = !randr.present;
    // Without RandR the whole screen counts as one primary monitor, with position, rotation and
    // refresh rate left at their defaults.
    if (!randr.present) {
        MonitorInfo m;
        m.name = "screen " + std::to_string(facts.number);
        m.primary = true;
        m.width = facts.width;
        m.height = facts.height;
        m.widthMm = facts.widthMm;
        m.heightMm = facts.heightMm;
        m.bitsPerPixel = bits;
        monitors->push_back(std::move(m));
        return MonitorStatus::kAnswered;
    }
    // Taken by non-const reference so that each name can be moved out instead of copied.
    for (RandrScreenMonitor& r :
         ComposeRandrMonitors(randr.primary, randr.outputs, randr.crtcs, randr.modes, randr.monitors)) {
        MonitorInfo m;
        m.name = std::move(r.name);
        m.primary = r.primary;
        m.x = r.x;
        m.y = r.y;
        m.width = r.width;
        m.height = r.height;
        m.refreshHz = r.refreshHz;
        m.widthMm = r.widthMm;
        m.heightMm = r.heightMm;
        m.rotation = r.rotation;
        m.bitsPerPixel = bits;
        monitors->push_back(std::move(m));
    }
    return MonitorStatus::kAnswered;
}

}  // namespace hostcaps::platform
