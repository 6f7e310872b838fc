// The walk of the registry's "Counter 009" name table for the indexes of
// the object "Process" and its counter "% Processor Time".
#include <climits>
#include <cstdint>

#include "platform/windows/perf_counter_query.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform::pdh {

using namespace platform;

namespace {

bool IsSpace(WCHAR c) { return c == HOSTCAPS_W(' ') || (c >= HOSTCAPS_W('\t') && c <= HOSTCAPS_W('\r')); }

// A decimal integer as the C library reads one: leading white space, an
// optional sign, then digits up to the first other character; no digits
// give 0. Out-of-range values are held at the limits.
std::int32_t ParseIndex(platform::WideStringView text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == HOSTCAPS_W('+') || text[i] == HOSTCAPS_W('-')))
        negative = text[i++] == HOSTCAPS_W('-');
    long long v = 0;
    while (i < text.size() && text[i] >= HOSTCAPS_W('0') && text[i] <= HOSTCAPS_W('9')) {
        if (v <= static_cast<long long>(INT32_MAX) + 1) v = v * 10 + (text[i] - HOSTCAPS_W('0'));
        ++i;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The string at pos in text, up to its zero or the end of the data.
platform::WideStringView NextString(platform::WideStringView text, std::size_t* pos) {
    const std::size_t start = *pos;
    std::size_t end = start;
    while (end < text.size() && text[end] != 0) ++end;
    *pos = end < text.size() ? end + 1 : end;
    return text.substr(start, end - start);
}

}  // namespace

void FindProcessTimeIndexes(const WCHAR* table, std::size_t byteCount, std::int32_t* objectIndex,
                            std::int32_t* counterIndex) {
    *objectIndex = -1;
    *counterIndex = -1;
    if (!table) return;
    // An odd last byte is half a character: not part of any string.
    const platform::WideStringView text(table, byteCount / sizeof(WCHAR));
    std::size_t pos = 0;
    while (pos < text.size()) {
        const platform::WideStringView index = NextString(text, &pos);
        if (index.empty()) break;
        const platform::WideStringView name = NextString(text, &pos);
        if (name.empty()) break;
        if (name == HOSTCAPS_W("Process")) *objectIndex = ParseIndex(index);
        if (name == HOSTCAPS_W("% Processor Time")) *counterIndex = ParseIndex(index);
        if (*objectIndex >= 0 && *counterIndex >= 0) break;
    }
}

}  // namespace hostcaps::platform::pdh
