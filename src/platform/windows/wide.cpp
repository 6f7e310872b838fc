/*
 * Converts between UTF-8 and UTF-16 through two shared loops, Decode and Encode. The public
 * conversions only choose how ill-formed input is treated: Decode takes an Invalid mode, Encode a
 * flag. Both walk the input once and substitute for what is ill-formed instead of stopping, and no
 * state is kept between calls. Two separate helpers measure a wide string and compare two of them.
 */
#include "platform/windows/wide.h"

#include <cstdint>

#include "platform/utf8.h"

namespace hostcaps::platform {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

void AppendUtf16(WideString& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        // U+1F600 leaves 0xF600 after the subtraction: the top ten bits give D83D, the low ten
        // DE00.
        out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
        // Surrogate values pass through unchanged, which the escaping and surrogate-keeping modes
        // rely on.
        out.push_back(static_cast<WCHAR>(cp));
    }
}

// What a byte that starts no valid UTF-8 sequence becomes.
enum class Invalid {
    kReplaced,        // U+FFFD
    kEscaped,         // U+DC00 + the byte (only bytes 0x80..0xFF can)
    kSurrogatesKept,  // a surrogate's three bytes its code unit, else U+FFFD
};

// The surrogate whose three bytes (ED A0..BF 80..BF) start at in[i], or 0.
std::uint32_t EncodedSurrogate(std::string_view in, std::size_t i) {
    if (in.size() - i < 3) return 0;
    const auto b0 = static_cast<unsigned char>(in[i]), b1 = static_cast<unsigned char>(in[i + 1]),
               b2 = static_cast<unsigned char>(in[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
    // ED A0 80 gives 0xD800 and ED BF BF gives 0xDFFF, so a real result is never the 0 that means
    // none.
    return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

WideString Decode(std::string_view in, Invalid invalid) {
    WideString out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        std::uint32_t cp = 0;
        std::size_t length = 1;
        if (!DecodeUtf8(in, i, &cp, &length)) {
            // Skip just one byte after a failure, so that a valid sequence starting at the next
            // byte is still found.
            length = 1;
            if (invalid == Invalid::kEscaped) {
                cp = 0xDC00 + static_cast<unsigned char>(in[i]);
            } else if (invalid == Invalid::kSurrogatesKept && (cp = EncodedSurrogate(in, i)) != 0) {
                length = 3;
            } else {
                cp = kReplacement;
            }
        }
        AppendUtf16(out, cp);
        i += length;
    }
    return out;
}

// escapedBytes: a lone U+DC80..U+DCFF becomes its byte again; every other
// lone surrogate becomes U+FFFD.
std::string Encode(WideStringView in, bool escapedBytes) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (escapedBytes && cp >= 0xDC80 && cp <= 0xDCFF) {
            // Tested after the pair case, so a low surrogate that follows a high one is joined,
            // not unescaped. U+DCFF becomes byte 0xFF.
            out.push_back(static_cast<char>(cp - 0xDC00));
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace

// The limit is tested before each read, so text[limit] is never touched and unterminated text
// returns limit.
std::size_t WideLength(const WCHAR* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

WideString Utf8ToWide(std::string_view in) { return Decode(in, Invalid::kReplaced); }
std::string WideToUtf8(WideStringView in) { return Encode(in, false); }

WideString BytesToWide(std::string_view bytes) { return Decode(bytes, Invalid::kEscaped); }
WideString SurrogatePassToWide(std::string_view utf8) { return Decode(utf8, Invalid::kSurrogatesKept); }
std::string WideToBytes(WideStringView wide) { return Encode(wide, true); }

bool WideEqualsIgnoreAsciiCase(WideStringView a, WideStringView b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace hostcaps::platform
