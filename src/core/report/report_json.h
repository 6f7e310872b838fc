// The capability report as one JSON object, written the way Python's
// json.dumps writes the package's report: the same keys in the same order,
// the same number forms and the same escapes, so that the native report
// program and `python3 -m hostcaps --json` print the same text for the same
// records.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/gpu/gpus.h"
#include "core/records.h"
#include "platform/monitors.h"

namespace hostcaps::report {

// {"processor": {...}, "power": {...} or null, "display": {...} or null},
// with the capabilities' own objects (key, JSON object text): one whose key
// is a record's extends that record's object with its fields (and stands for
// it where the record is null); the others follow as members of their own,
// in the order given.
std::string CapabilityReportJson(const CPUState* processor, const PowerState* power, const RenderCap* display,
                                 const std::vector<std::pair<std::string, std::string>>& more = {});

// The displays() list as the package's JSON writes it: an array of objects
// with the Display fields, null for what is unknown.
std::string DisplaysJson(const platform::MonitorList& displays);

// The adapters as the package's GPU.as_dict() gives them, in a JSON array
// (the report's "gpus" member).
std::string GpuListJson(const std::vector<gpu::Gpu>& gpus);

// The pieces, for tests: a double as Python's repr() gives it, and text as a
// JSON string (ASCII only, as json.dumps with ensure_ascii). Bytes that are
// not UTF-8 appear as the four characters \xNN, as the package's
// backslashreplace decoding shows them.
std::string PythonFloat(double value);
// A single-precision value as the package shows it: the shortest text that
// reads back as the same single (0.1f is 0.1), in repr()'s layout.
std::string PythonSingle(float value);
std::string JsonString(std::string_view utf8);

}  // namespace hostcaps::report
