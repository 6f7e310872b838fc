/*
 * Builds report text from doubles, singles and raw bytes. PythonFloat takes the shortest
 * scientific digits from std::to_chars and lays them out again, while PythonSingle picks its
 * digits at single precision and passes the double they read as to PythonFloat. JsonString walks
 * its input with platform::DecodeUtf8 and sends each code point through AppendEscaped, which falls
 * back on AppendHex4. Nothing is kept between calls.
 */
#include "core/report/report_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/utf8.h"

namespace hostcaps::report {

namespace {

// The mask holds the number to four digits, so the six characters and the terminator fit in buf.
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

}  // namespace

std::string PythonFloat(double value) {
    // NaN and the infinities must leave here, since their to_chars text has no exponent to split
    // at below.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // Both zeros compare equal to 0, so only signbit tells them apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest digits that read back as the same double, then Python's
    // repr layout: plain notation for exponents from -4 to 15, else d.ddde+XX.
    char sci[64];
    const auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::string text(sci, result.ptr);
    const std::size_t e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string mantissa = text.substr(0, e);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    // The digits without their point: 1.2345e+02 leaves "12345" with exponent 2.
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            // 1.2e-04 takes three zeros after the point: 0.00012.
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
            // 1.5e+03 has two digits and needs four, so two zeros are added: 1500.0.
            out += digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
        } else {
            // 1.2345e+02 splits after exponent + 1 = 3 digits: 123.45.
            out += digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                   digits.substr(static_cast<std::size_t>(exponent) + 1);
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    // At least two exponent digits, always signed: 1e+16, 1.5e-07.
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
}

std::string PythonSingle(float value) {
    if (!std::isfinite(value)) return PythonFloat(static_cast<double>(value));
    // The shortest digits that read back as the same single, read as the
    // double the package's text of them is.
    char shortest[64];
    // Widening 0.1f directly would show 0.10000000149011612; its shortest single text, "0.1",
    // reads back as the double 0.1.
    const auto result = std::to_chars(shortest, shortest + sizeof shortest, value);
    double read = 0;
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
        // The format yields two backslashes, so byte 0xFF is written as \\xff. Only one byte is
        // consumed, and decoding resumes at the next.
        std::snprintf(buf, sizeof buf, "\\\\x%02x", static_cast<unsigned char>(utf8[i]));
        out.append(buf);
        ++i;
    }
    return out + "\"";
}

}  // namespace hostcaps::report
