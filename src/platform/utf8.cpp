/*
 * Decodes, measures, compares and writes UTF-8 without keeping any state. DecodeUtf8 takes the
 * expected length from Utf8SequenceLength, gathers the payload bits and then refuses values that
 * the length or Unicode does not allow. Utf16UnitCount walks a text through DecodeUtf8, stepping
 * one byte past whatever it refuses.
 */
#include "platform/utf8.h"

namespace hostcaps::platform {

std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// The caller must keep i below in.size(), since the lead byte is read unchecked. On failure
// neither output is written.
bool DecodeUtf8(std::string_view in, std::size_t i, std::uint32_t* cp, std::size_t* length) {
    const auto b = static_cast<unsigned char>(in[i]);
    const std::size_t size = Utf8SequenceLength(b);
    if (size == 0) return false;
    if (size == 1) {
        *cp = b;
        *length = 1;
        return true;
    }
    // The lead byte's payload, and the least value that needs this length.
    constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // The mask keeps 5, 4 or 3 payload bits: 0x7F >> 2 is 0x1F, >> 3 is 0x0F, >> 4 is 0x07.
    std::uint32_t v = b & (0x7Fu >> size);
    for (std::size_t k = 1; k < size; ++k) {
        if (i + k >= in.size()) return false;
        const auto c = static_cast<unsigned char>(in[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        v = (v << 6) | (c & 0x3F);
    }
    // C0 80 decodes to 0, below the 0x80 minimum for two bytes, so it is refused as overlong.
    if (v < kMinimum[size] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    *cp = v;
    *length = size;
    return true;
}

std::size_t Utf16UnitCount(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        std::size_t length = 1;
        if (!DecodeUtf8(text, i, &cp, &length)) length = 1;
        // Overlong forms are refused, so a length of four means a code point past U+FFFF, which
        // takes a surrogate pair.
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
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

}  // namespace hostcaps::platform
