#include "platform/windows/wide.h"

#include <cstdint>

#include "platform/utf8.h"

namespace hostcaps::platform {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

void AppendUtf16(WideString& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<WCHAR>(cp));
    }
}

// escapeBytes: a byte that starts no valid sequence becomes U+DC00 + byte
// (only bytes 0x80..0xFF can), else U+FFFD.
WideString Decode(std::string_view in, bool escapeBytes) {
    WideString out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        std::uint32_t cp = 0;
        std::size_t length = 1;
        if (!DecodeUtf8(in, i, &cp, &length)) {
            cp = escapeBytes ? 0xDC00 + static_cast<unsigned char>(in[i]) : kReplacement;
            length = 1;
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

std::size_t WideLength(const WCHAR* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

WideString Utf8ToWide(std::string_view in) { return Decode(in, false); }
std::string WideToUtf8(WideStringView in) { return Encode(in, false); }

WideString BytesToWide(std::string_view bytes) { return Decode(bytes, true); }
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
