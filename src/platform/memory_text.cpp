/*
 * Turns the text of Linux's memory and load files into numbers by cutting views off the front of
 * the input. The line-based parsers hand ForEachLine a callback that peels fields with NextField,
 * whereas those for one-value files work on the whole text. Numbers go through ParseDecimal and,
 * where a fraction may occur, Decimal. No state is kept between calls, and a field that fails to
 * parse stays empty instead of becoming zero.
 */
#include "platform/memory_text.h"

#include <limits>

#include "platform/cpu_list.h"

namespace hostcaps::platform::memory_text {

namespace {

// The largest KiB count whose byte value still fits 64 bits, 2^54 - 1; sizes are compared with it
// before they are multiplied by 1024, so the product cannot wrap.
constexpr std::uint64_t kMaxKib = std::numeric_limits<std::uint64_t>::max() / 1024;

// Newlines count as space too, so Trim also takes off the line end that closes a one-value file.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The next field of line (separated by spaces or tabs), taken off it.
std::string_view NextField(std::string_view* line) {
    while (!line->empty() && IsSpace(line->front())) line->remove_prefix(1);
    // At the end of the line this yields an empty field, which callers take as "no more fields".
    // The result is a view into the caller's text and lives no longer than that text.
    std::size_t end = 0;
    while (end < line->size() && !IsSpace((*line)[end])) ++end;
    const std::string_view field = line->substr(0, end);
    line->remove_prefix(end);
    return field;
}

// Calls f with each line, without its newline, until f returns false. A final newline yields no
// extra empty line: "a\nb\n" gives "a" and "b".
template <typename F>
void ForEachLine(std::string_view text, F f) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        if (!f(text.substr(0, newline))) return;
        if (newline == std::string_view::npos) return;
        text.remove_prefix(newline + 1);
    }
}

// "MemTotal:   123 kB" after the key: the value in bytes (a size in kB only).
std::optional<std::uint64_t> KibValue(std::string_view rest) {
    const std::string_view number = NextField(&rest);
    const std::string_view unit = NextField(&rest);
    std::uint64_t v = 0;
    // The number, the unit and nothing more: "123 kB" gives 125952, while "123" or "123 kB x"
    // gives empty.
    if (!ParseDecimal(number, &v) || !Trim(rest).empty()) return std::nullopt;
    if (unit != "kB" || v > kMaxKib) return std::nullopt;
    return v * 1024;
}

// A decimal number with an optional fraction ("0.25"), as PSI and loadavg
// write it.
std::optional<double> Decimal(std::string_view text) {
    const std::size_t dot = text.find('.');
    std::uint64_t whole = 0;
    if (!ParseDecimal(text.substr(0, dot), &whole)) return std::nullopt;
    if (dot == std::string_view::npos) return static_cast<double>(whole);
    const std::string_view fraction = text.substr(dot + 1);
    std::uint64_t digits = 0;
    // Nine fraction digits and a whole part below 10^9 keep whole * scale + digits under 10^18,
    // well within 64 bits. "0.25" becomes 25 / 100.
    if (fraction.size() > 9 || whole > 999999999 || !ParseDecimal(fraction, &digits)) return std::nullopt;
    std::uint64_t scale = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    // One division of exact integers: the nearest double to the text.
    return static_cast<double>(whole * scale + digits) / static_cast<double>(scale);
}

}  // namespace

Meminfo ParseMeminfo(std::string_view text) {
    Meminfo m;
    ForEachLine(text, [&m](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        const std::string_view key = line.substr(0, colon);
        std::optional<std::uint64_t>* field = key == "MemTotal"       ? &m.total
                                              : key == "MemFree"      ? &m.free
                                              : key == "MemAvailable" ? &m.available
                                              : key == "SwapTotal"    ? &m.swapTotal
                                              : key == "SwapFree"     ? &m.swapFree
                                              : key == "Hugepagesize" ? &m.hugePageSize
                                              : key == "Hugetlb"      ? &m.hugetlb
                                                                      : nullptr;
        // The first value that parses is kept: a later duplicate cannot replace it, but can still
        // fill a field whose earlier line was malformed.
        if (field && !*field) *field = KibValue(line.substr(colon + 1));
        std::optional<std::uint64_t>* count = key == "HugePages_Total"  ? &m.hugePagesTotal
                                              : key == "HugePages_Free" ? &m.hugePagesFree
                                                                        : nullptr;
        // The page counts carry no unit, so they are read as bare numbers and not through
        // KibValue.
        std::uint64_t v = 0;
        if (count && !*count && ParseDecimal(Trim(line.substr(colon + 1)), &v)) *count = v;
        return true;
    });
    return m;
}

NodeMeminfo ParseNodeMeminfo(std::string_view text, std::int32_t node) {
    NodeMeminfo m;
    ForEachLine(text, [&](std::string_view line) {
        if (NextField(&line) != "Node") return true;
        std::uint64_t n = 0;
        if (!ParseDecimal(NextField(&line), &n) || n != static_cast<std::uint64_t>(node)) return true;
        const std::string_view key = NextField(&line);
        // The keys keep their colon here because the line is split at white space only; what
        // remains of the line is the "123 kB" part that KibValue expects.
        std::optional<std::uint64_t>* field = key == "MemTotal:" ? &m.total : key == "MemFree:" ? &m.free : nullptr;
        if (field && !*field) *field = KibValue(line);
        return true;
    });
    return m;
}

std::optional<std::uint64_t> StatValue(std::string_view text, std::string_view key) {
    std::optional<std::uint64_t> found;
    ForEachLine(text, [&](std::string_view line) {
        // The whole first field must match, so "inactive_file" does not pick up the
        // "total_inactive_file" line.
        if (NextField(&line) != key) return true;
        std::uint64_t v = 0;
        const std::string_view value = NextField(&line);
        if (ParseDecimal(value, &v) && Trim(line).empty()) found = v;
        return false;  // the first line of that key holds
    });
    return found;
}

std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t v = 0;
    if (!ParseDecimal(Trim(text), &v)) return std::nullopt;
    return v;
}

Limit ParseLimit(std::string_view text) {
    text = Trim(text);
    Limit limit;
    // Both spellings of "no limit" are matched as text before the number is tried. Text that is
    // neither leaves kind at kGarbage, so value has meaning only with kValue.
    if (text == "max" || text == "-1") {
        limit.kind = Limit::kMax;
    } else if (ParseDecimal(text, &limit.value)) {
        limit.kind = Limit::kValue;
    }
    return limit;
}

std::optional<double> PressureAvg10(std::string_view text, std::string_view kind) {
    std::optional<double> found;
    ForEachLine(text, [&](std::string_view line) {
        if (NextField(&line) != kind) return true;
        const std::string_view first = NextField(&line);
        // avg10 must directly follow the line's kind, as in "some avg10=0.25 avg60=...". A figure
        // above 100 is no percentage and leaves the result empty.
        if (first.substr(0, 6) == "avg10=") {
            const std::optional<double> v = Decimal(first.substr(6));
            if (v && *v <= 100.0) found = v;
        }
        return false;
    });
    return found;
}

bool ParseProcStat(std::string_view text, CpuTimes* total, std::vector<CpuTimes>* perCpu) {
    bool haveTotal = false;
    // Cleared up front, so a reused vector holds no old processors. On a false return it may still
    // have gained entries, while *total is left untouched.
    perCpu->clear();
    ForEachLine(text, [&](std::string_view line) {
        const std::string_view name = NextField(&line);
        // Once the total is found, the first line of another name ends the scan, which spares the
        // long rest of the file; until then such lines are skipped.
        if (name.substr(0, 3) != "cpu") return !haveTotal;  // the cpu lines come first
        CpuTimes t;
        if (name.size() > 3) {
            std::uint64_t n = 0;
            if (!ParseDecimal(name.substr(3), &n) || n > static_cast<std::uint64_t>(kMaxCpuNumber)) return true;
            t.cpu = static_cast<std::int32_t>(n);
        }
        std::uint64_t* columns[] = {&t.user, &t.nice, &t.system, &t.idle, &t.iowait, &t.irq, &t.softirq, &t.steal};
        int count = 0;
        for (std::uint64_t* column : columns) {
            const std::string_view field = NextField(&line);
            if (field.empty()) break;
            if (!ParseDecimal(field, column)) return true;  // a malformed line is left out
            ++count;
        }
        // User, nice, system and idle are the least a line must have. Later columns that are
        // absent stay 0, and hasSteal tells a missing steal column from a steal time of 0. Columns
        // past the eighth are not read: guest time is already counted in user and nice.
        if (count < 4) return true;
        t.hasSteal = count == 8;
        if (t.cpu < 0) {
            if (!haveTotal) *total = t;
            haveTotal = true;
        } else {
            perCpu->push_back(t);
        }
        return true;
    });
    return haveTotal;
}

std::optional<std::string_view> BracketedMode(std::string_view text) {
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find(']', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view mode = text.substr(open + 1, close - open - 1);
    // Returns the matching literal, not a view into text, so the result stays valid after the
    // caller's buffer is gone.
    for (std::string_view known : {"always", "madvise", "never"})
        if (mode == known) return known;
    return std::nullopt;
}

bool ParseDistances(std::string_view text, std::vector<std::int32_t>* distances) {
    // The loop needs this trim: a trailing newline would otherwise leave text non-empty, and the
    // empty field read from it would fail the whole line. Blank text gives true with an empty
    // list, and *distances changes only on success.
    text = Trim(text);
    std::vector<std::int32_t> out;
    while (!text.empty()) {
        std::uint64_t v = 0;
        if (!ParseDecimal(NextField(&text), &v) || v > 255) return false;  // the kernel's distances are bytes
        out.push_back(static_cast<std::int32_t>(v));
        if (out.size() > 4096) return false;
    }
    *distances = std::move(out);
    return true;
}

std::optional<std::uint64_t> HugePageSize(std::string_view name) {
    constexpr std::string_view prefix = "hugepages-";
    constexpr std::string_view suffix = "kB";
    // The length test comes first so that prefix and suffix cannot overlap and the subtraction
    // below cannot wrap; at least one character is left between them. "hugepages-2048kB" leaves
    // "2048", hence 2097152 bytes.
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return std::nullopt;
    std::uint64_t kib = 0;
    if (!ParseDecimal(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), &kib) || kib == 0 ||
        kib > kMaxKib)
        return std::nullopt;
    return kib * 1024;
}

std::optional<std::array<double, 3>> ParseLoadAverage(std::string_view text) {
    std::array<double, 3> out{};
    for (double& v : out) {
        // Only the first three fields are read, and whatever follows is ignored; one bad field
        // makes the whole result empty.
        const std::optional<double> d = Decimal(NextField(&text));
        if (!d) return std::nullopt;
        v = *d;
    }
    return out;
}

}  // namespace hostcaps::platform::memory_text
