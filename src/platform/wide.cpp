/*
 * Converts between UTF-8 and UTF-16 and compares or measures wide text, with no state kept between
 * calls. Both converters work in one pass: they gather a code point, put U+FFFD in place of a bad
 * one, and write it in the other encoding. Neither reports an error, so a caller cannot tell
 * replaced input from text that already held U+FFFD.
 */
#include "platform/wide.h"

#include <cstdint>

namespace hostcaps::platform {

// The limit is tested before the unit is read, so a full buffer with no terminator is not read
// past its end, and a limit of 0 reads nothing.
std::size_t WideLength(const WCHAR* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

WideString Utf8ToWide(std::string_view in) {
    WideString out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            std::size_t need = 0;
            std::uint32_t min = 0;
            if ((b & 0xE0) == 0xC0) {
                need = 1;
                cp = b & 0x1F;
                min = 0x80;
            } else if ((b & 0xF0) == 0xE0) {
                need = 2;
                cp = b & 0x0F;
                min = 0x800;
            } else if ((b & 0xF8) == 0xF0) {
                need = 3;
                cp = b & 0x07;
                min = 0x10000;
            }
            // need stays 0 for a stray continuation byte or one from 0xF8 up.
            bool ok = need > 0;
            if (ok) {
                for (std::size_t k = 1; k <= need; ++k) {
                    if (i + k >= in.size()) {
                        ok = false;
                        break;
                    }
                    const auto c = static_cast<unsigned char>(in[i + k]);
                    if ((c & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    cp = (cp << 6) | (c & 0x3F);
                }
            }
            if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
            if (ok) {
                len = need + 1;
            } else {
                // len is still 1, so decoding resumes at the very next byte: E2 82 cut short there
                // gives two U+FFFD.
                cp = 0xFFFD;
            }
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the high ten bits, 0x3D, give D83D and the low ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<WCHAR>(cp));
        }
        i += len;
    }
    return out;
}

std::string WideToUtf8(WideStringView in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The extra step of i
            // keeps the low half from being read again as unpaired.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool WideEqualsIgnoreAsciiCase(WideStringView a, WideStringView b) {
    if (a.size() != b.size()) return false;
    auto lower = [](WCHAR c) {
        return (c >= HOSTCAPS_W('A') && c <= HOSTCAPS_W('Z'))
                   ? static_cast<WCHAR>(c - HOSTCAPS_W('A') + HOSTCAPS_W('a'))
                   : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace hostcaps::platform
