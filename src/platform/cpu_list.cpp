/*
 * Turns decimal text and processor lists into numbers. ParseCpuList trims the text, cuts it at
 * commas and passes both ends of each item through ParseNumber, which adds the kMaxCpuNumber bound
 * to ParseDecimal. Outputs are written only on success, so a false return leaves the caller's
 * value untouched.
 */
#include "platform/cpu_list.h"

#include <algorithm>

namespace hostcaps::platform {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ParseNumber(std::string_view text, std::int32_t* value) {
    std::uint64_t v = 0;
    if (!ParseDecimal(text, &v) || v > static_cast<std::uint64_t>(kMaxCpuNumber)) return false;
    *value = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

bool ParseDecimal(std::string_view text, std::uint64_t* value) {
    // Nineteen nines are still below 2^64, so the sum below cannot wrap.
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

bool ParseCpuList(std::string_view text, std::vector<std::int32_t>* cpus) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    std::vector<std::int32_t> out;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return false;  // a trailing comma
        const std::size_t dash = item.find('-');
        std::int32_t first = 0;
        std::int32_t last = 0;
        if (dash == std::string_view::npos) {
            // An empty item, as in "1,,2", fails here too.
            if (!ParseNumber(item, &first)) return false;
            last = first;
        } else if (!ParseNumber(item.substr(0, dash), &first) || !ParseNumber(item.substr(dash + 1), &last) ||
                   last < first) {
            return false;
        }
        if (out.capacity() - out.size() < static_cast<std::size_t>(last - first) + 1)
            out.reserve(std::max(out.size() * 2, out.size() + static_cast<std::size_t>(last - first) + 1));
        for (std::int32_t n = first; n <= last; ++n) out.push_back(n);
        // Duplicates still count here, so repeated wide ranges cannot grow the list without bound:
        // past 65536 entries it is refused.
        if (out.size() > static_cast<std::size_t>(kMaxCpuNumber) + 1) return false;
    }
    // Items may overlap or come in any order, and unique drops only neighbours: "2,0-2" gives
    // 2,0,1,2, sorted 0,1,2,2, then 0,1,2.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    *cpus = std::move(out);
    return true;
}

}  // namespace hostcaps::platform
