// The list of monitors the displays() query gives: every active monitor
// from the platform's monitor source, the primary first, then by position
// (left to right, top to bottom), with the reason when there are none.
#pragma once

#include <string>

#include "platform/monitors.h"

namespace hostcaps::display {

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
