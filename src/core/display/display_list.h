// The list of monitors the displays() query gives: every active monitor
// from the platform's monitor source, the primary first, then by position
// (left to right, top to bottom), with the reason when there are none.
#pragma once

#include <string>

#include "platform/monitors.h"

namespace hostcaps::display {

// What a monitor's figures can be: a refresh outside these is no display
// mode's (a forged dot clock or total) and is unknown; a scale outside
// these is no desktop's and reads as 1.
constexpr double kLowestRefreshHz = 1;
constexpr double kHighestRefreshHz = 1000;
constexpr double kSmallestScale = 0.25;
constexpr double kLargestScale = 16;

// A name as a label may show it: every control character (U+0000..U+001F,
// U+007F, U+0080..U+009F) replaced by U+FFFD.
std::string LabelText(const std::string& name);

// Holds a monitor's figures to what they can be (above) and its name to
// LabelText.
void CheckMonitor(platform::MonitorInfo* m);

// The Display record's field table, over the monitor source's MonitorInfo:
// X(key, member, Shown), key the package's field and the JSON key, Shown
// Same or KnownIfPositive (the source's 0 is unknown: None, null).
// clang-format off
#define HOSTCAPS_DISPLAY_FIELDS(X)                          \
    X(name, name, Same)                                     \
    X(primary, primary, Same)                               \
    X(x, x, Same)                                           \
    X(y, y, Same)                                           \
    X(width, width, Same)                                   \
    X(height, height, Same)                                 \
    X(refresh_hz, refreshHz, KnownIfPositive)               \
    X(bits_per_pixel, bitsPerPixel, KnownIfPositive)        \
    X(width_mm, widthMm, KnownIfPositive)                   \
    X(height_mm, heightMm, KnownIfPositive)                 \
    X(scale, scale, Same)                                   \
    X(rotation, rotation, Same)
// clang-format on

// The monitors in the query's order, checked (CheckMonitor); the status
// tells why the list is empty (or that it was answered).
platform::MonitorList ListDisplays();

// Orders a list in place: the primary first, then by x, then by y, then
// by name.
void OrderMonitors(platform::MonitorList* list);

// Why there is no display, as the report says it ("no display named",
// "no X server at :399", "not a display name: 'garbage::'", "timed out
// after 2 s", ...); empty for an answered list.
std::string DisplayErrorText(const platform::MonitorList& list);

}  // namespace hostcaps::display
