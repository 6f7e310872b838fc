/*
 * Builds the capability report and the display list as JSON text in the forms Python prints.
 * CapabilityReportJson writes three fixed members, for which AppendMember merges a record with the
 * capability's own object of the same key, and then adds the remaining entries in their order.
 * Macros over the record table generate the record writers; a field's kind can wrap its value, and
 * the resulting type picks the AppendValue overload. Strings pass through JsonString, which
 * escapes to ASCII, and floating-point values through PythonFloat, which rebuilds repr's layout
 * from the shortest digits.
 */
#include "core/report/report_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wide.h"

namespace hostcaps::report {

namespace {

void AppendHex4(std::string* out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFFu);
    out->append(buf);
}

void AppendEscaped(std::string* out, long cp) {
    switch (cp) {
        case '"':
            out->append("\\\"");
            return;
        case '\\':
            out->append("\\\\");
            return;
        case '\n':
            out->append("\\n");
            return;
        case '\r':
            out->append("\\r");
            return;
        case '\t':
            out->append("\\t");
            return;
        case '\b':
            out->append("\\b");
            return;
        case '\f':
            out->append("\\f");
            return;
        default:
            break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
        AppendHex4(out, static_cast<unsigned>(cp));
    } else {
        const long v = cp - 0x10000;
        AppendHex4(out, static_cast<unsigned>(0xD800 + (v >> 10)));
        AppendHex4(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
}

// The JSON form of each kind of field, as the package shows it.
void AppendValue(std::string* out, const char (&text)[512]) { out->append(JsonString({text, strnlen(text, 512)})); }
void AppendValue(std::string* out, std::int32_t value) { out->append(std::to_string(value)); }
// std::to_string promotes the byte to int, so it prints as a number and not as a character.
void AppendValue(std::string* out, std::uint8_t value) { out->append(std::to_string(value)); }
void AppendValue(std::string* out, float value) { out->append(PythonSingle(value)); }

// A wrapper type that selects its own overload, as a plain int32 would print signed. Fields of
// kind Bytes are wrapped in it, so stored bits of -1 appear as 4294967295.
struct Unsigned {
    std::int32_t bits;
};
void AppendValue(std::string* out, Unsigned value) {
    out->append(std::to_string(static_cast<std::uint32_t>(value.bits)));
}

#define HOSTCAPS_SHOWN_Text(value) (value)
#define HOSTCAPS_SHOWN_Int(value) (value)
#define HOSTCAPS_SHOWN_IntObject(value) (value)
#define HOSTCAPS_SHOWN_Bytes(value) (Unsigned{value})
#define HOSTCAPS_SHOWN_Flag(value) (value)
#define HOSTCAPS_SHOWN_Single(value) (value)

#define HOSTCAPS_JSON_FIELD(Record, field, Kind, ...) \
    out->append(first ? "" : ", ");                   \
    first = false;                                    \
    out->append("\"" #field "\": ");                  \
    AppendValue(out, HOSTCAPS_SHOWN_##Kind(record.field));

// One writer per Snapshot record of the record table (the report below
// writes the seed's).
#define HOSTCAPS_RECORD_WRITER(Record, Kind, Members)                                                \
    HOSTCAPS_IF(                                                                                     \
        Snapshot, Kind, [[maybe_unused]] void AppendRecord(std::string* out, const Record& record) { \
            bool first = true;                                                                       \
            out->push_back('{');                                                                     \
            HOSTCAPS_FOR_KIND(Snapshot, Kind, Members, HOSTCAPS_JSON_FIELD)                          \
            out->push_back('}');                                                                     \
        })
HOSTCAPS_RECORDS(HOSTCAPS_RECORD_WRITER)

#undef HOSTCAPS_RECORD_WRITER
#undef HOSTCAPS_JSON_FIELD

// A member: the record's fields (none for a null record), then the fields of
// the capability's own object for that key, if any; null when there are
// neither.
template <typename Record>
void AppendMember(std::string* out, const char* key, const Record* record, const std::string* more) {
    out->append("\"").append(key).append("\": ");
    if (!record && !more) {
        out->append("null");
        return;
    }
    if (!record) {
        out->append(*more);
        return;
    }
    AppendRecord(out, *record);
    // Both objects as one: the capability's fields after the record's.
    if (more && more->size() > 2) {
        out->pop_back();
        out->append(", ").append(*more, 1, std::string::npos);
    }
}

// The first entry with the key wins. The pointer refers into the vector, so it holds only while
// the vector is unchanged.
const std::string* Find(const std::vector<std::pair<std::string, std::string>>& more, const char* key) {
    for (const auto& [k, json] : more)
        if (k == key) return &json;
    return nullptr;
}

}  // namespace

std::string PythonFloat(double value) {
    // These are the spellings of json.dumps; repr() itself gives nan, inf and -inf.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // -0.0 compares equal to 0, so the sign has to come from signbit.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest digits that read back as the same double, then Python's
    // repr layout: plain notation for exponents from -4 to 15, else d.ddde+XX.
    char sci[64];
    // Without a precision, to_chars gives the shortest digits that round-trip. It writes no
    // terminating zero, so the text is built from the end pointer.
    const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string text(sci, result.ptr);
    const std::size_t e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string mantissa = text.substr(0, e);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    // The digits without their point, which is placed anew below: 1234.5 arrives as 1.2345e+03 and
    // leaves 12345 with exponent 3.
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            // The point stands before the digits: 0.00012 has digits 12 and exponent -4, so three
            // zeros go between.
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
            // The digits end at or before the units place, so zeros fill the gap: 1500 has digits
            // 15 and exponent 3, gets two zeros and then .0, which keeps it a float.
            out += digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
        } else {
            // The point falls inside the digits, after exponent + 1 of them: 12345 with exponent 3
            // gives 1234.5.
            out += digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                   digits.substr(static_cast<std::size_t>(exponent) + 1);
        }
        return out;
    }
    out += digits.substr(0, 1);
    // A lone digit takes no point, so 1e16 is written 1e+16.
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
}

std::string PythonSingle(float value) {
    if (!std::isfinite(value)) return PythonFloat(static_cast<double>(value));
    // The shortest digits that read back as the same single, read as the
    // double the package's text of them is.
    char shortest[64];
    const auto result = std::to_chars(shortest, shortest + sizeof shortest, value);
    double read = 0;
    // Widening 0.1f directly would show 0.10000000149011612. Reading its shortest text 0.1 as a
    // double gives the value that PythonFloat prints as 0.1.
    std::from_chars(shortest, result.ptr, read);
    return PythonFloat(read);
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::uint32_t cp = 0;
        std::size_t length = 0;
        if (platform::DecodeUtf8(utf8, i, &cp, &length)) {
            AppendEscaped(&out, static_cast<long>(cp));
            i += length;
            continue;
        }
        // Not UTF-8: the byte as \xNN text, whose backslash JSON escapes.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\\\x%02x", static_cast<unsigned char>(utf8[i]));
        out.append(buf);
        // Just one byte is skipped, so decoding is tried again at the very next byte and valid
        // text after a bad byte is kept.
        ++i;
    }
    return out + "\"";
}

namespace {

// Zero stands for unknown here.
std::string OptionalNumber(std::uint32_t value) { return value > 0 ? std::to_string(value) : "null"; }

void AppendDisplay(std::string* out, const platform::MonitorInfo& m) {
    out->append("{\"name\": ").append(JsonString(m.name));
    out->append(", \"primary\": ").append(m.primary ? "true" : "false");
    out->append(", \"x\": ").append(std::to_string(m.x));
    out->append(", \"y\": ").append(std::to_string(m.y));
    out->append(", \"width\": ").append(std::to_string(m.width));
    out->append(", \"height\": ").append(std::to_string(m.height));
    out->append(", \"refresh_hz\": ").append(m.refreshHz > 0 ? PythonFloat(m.refreshHz) : "null");
    out->append(", \"bits_per_pixel\": ").append(OptionalNumber(m.bitsPerPixel));
    out->append(", \"width_mm\": ").append(OptionalNumber(m.widthMm));
    out->append(", \"height_mm\": ").append(OptionalNumber(m.heightMm));
    out->append(", \"scale\": ").append(PythonFloat(m.scale));
    out->append(", \"rotation\": ").append(std::to_string(m.rotation)).append("}");
}

}  // namespace

std::string DisplaysJson(const platform::MonitorList& displays) {
    std::string out = "[";
    for (std::size_t i = 0; i < displays.monitors.size(); ++i) {
        if (i > 0) out.append(", ");
        AppendDisplay(&out, displays.monitors[i]);
    }
    return out + "]";
}

std::string CapabilityReportJson(const CPUState* processor, const PowerState* power, const RenderCap* display,
                                 const std::vector<std::pair<std::string, std::string>>& more) {
    std::string out = "{";
    AppendMember(&out, "processor", processor, Find(more, "processor"));
    out.append(", ");
    AppendMember(&out, "power", power, Find(more, "power"));
    out.append(", ");
    AppendMember(&out, "display", display, Find(more, "display"));
    for (const auto& [key, json] : more) {
        // These keys were merged above through Find, so writing them again would duplicate
        // members. Other entries are copied as they are and must already be JSON text.
        if (key == "processor" || key == "power" || key == "display") continue;
        out.append(", ").append(JsonString(key)).append(": ").append(json);
    }
    out.append("}");
    return out;
}

}  // namespace hostcaps::report
