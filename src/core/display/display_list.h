// The list of monitors the displays() query gives: every active monitor
// from the platform's monitor source, the primary first, then by position
// (left to right, top to bottom), with the reason when there are none.
#pragma once

#include <string>

#include "platform/monitors.h"

namespace hostcaps::display {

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

// The monitors in the query's order; the status tells why the list is
// empty (or that it was answered).
platform::MonitorList ListDisplays();

// Orders a list in place: the primary first, then by x, then by y, then
// by name.
void OrderMonitors(platform::MonitorList* list);

// Why there is no display, as the report says it ("no display named",
// "timed out after 2 s", ...); empty for an answered list.
std::string DisplayErrorText(const platform::MonitorList& list);

}  // namespace hostcaps::display
