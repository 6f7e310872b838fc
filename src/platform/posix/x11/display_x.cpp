#include "platform/posix/x11/display_x.h"

#include <utility>

#include "platform/posix/x11/x_randr.h"

namespace hostcaps::platform {

namespace {

ScreenMode ModeOfScreen(const XScreenFacts& facts) {
    ScreenMode mode;
    mode.width = facts.width;
    mode.height = facts.height;
    std::uint32_t bits = facts.bitsPerPixel;
    const std::uint32_t depth = facts.rootDepth;
    if (bits == 0) {
        // No format listed for the depth: the smallest unit that holds it.
        bits = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : depth <= 16 ? 16 : depth <= 24 ? 24 : 32;
    }
    mode.bitsPerPixel = bits;
    return mode;
}

// The mode of the primary output's CRTC, else of the first connected
// output's, else the screen's.
ScreenMode ChosenMode(const XScreenFacts& facts, const RandrScreen& randr) {
    ScreenMode mode = ModeOfScreen(facts);
    if (randr.present) ChooseRandrMode(randr.primary, randr.outputs, randr.crtcs, &mode.width, &mode.height);
    return mode;
}

// The set-up and the screen's RandR state.
MonitorStatus ReadScreen(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                         XScreenFacts* facts, RandrScreen* randr) {
    if (!displayName || !*displayName) return MonitorStatus::kNoDisplay;
    XConnection x(deadline);
    const MonitorStatus opened = x.Open(displayName, libraries.Xau(), "RANDR", facts);
    if (opened != MonitorStatus::kAnswered) return opened;
    if (!ReadRandrScreen(x, facts->root, randr)) return FailureOf(deadline);
    return MonitorStatus::kAnswered;
}

}  // namespace

MonitorStatus ReadXMode(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                        ScreenMode* mode) {
    XScreenFacts facts;
    RandrScreen randr;
    const MonitorStatus answer = ReadScreen(displayName, deadline, libraries, &facts, &randr);
    if (answer != MonitorStatus::kAnswered) return answer;
    *mode = ChosenMode(facts, randr);
    return MonitorStatus::kAnswered;
}

MonitorStatus ReadXMonitors(const char* displayName, const Deadline& deadline, DisplayLibraries& libraries,
                            std::vector<MonitorInfo>* monitors, bool* withoutRandr, ScreenMode* screen) {
    XScreenFacts facts;
    RandrScreen randr;
    const MonitorStatus answer = ReadScreen(displayName, deadline, libraries, &facts, &randr);
    if (answer != MonitorStatus::kAnswered) return answer;
    const std::uint32_t bits = ModeOfScreen(facts).bitsPerPixel;
    if (screen) *screen = ChosenMode(facts, randr);
    monitors->clear();
    *withoutRandr = !randr.present;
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
