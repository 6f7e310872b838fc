// The report's JSON forms, as Python's json.dumps writes them: numbers as
// repr() gives them, text ASCII-only with json.dumps's escapes
// (core/report/report.h writes the report with them).
#pragma once

#include <string>
#include <string_view>

namespace hostcaps::report {

// A double as Python's repr() gives it, and text as a JSON string (ASCII
// only, as json.dumps with ensure_ascii). Bytes that are
// not UTF-8 appear as the four characters \xNN, as the package's
// backslashreplace decoding shows them.
std::string PythonFloat(double value);
// A single-precision value as the package shows it: the shortest text that
// reads back as the same single (0.1f is 0.1), in repr()'s layout.
std::string PythonSingle(float value);
std::string JsonString(std::string_view utf8);

}  // namespace hostcaps::report
