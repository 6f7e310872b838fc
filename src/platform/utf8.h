// UTF-8 text: the one decoder, and the length of a text in the 16-bit
// units that a system counting text so (Windows' file names) gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hostcaps::platform {

// The length in bytes (1 to 4) of the UTF-8 sequence that a lead byte
// starts; 0 for a byte that starts none (a continuation byte, 0xF8 and up).
std::size_t Utf8SequenceLength(unsigned char lead);

// The one UTF-8 decoder: the code point of the sequence at text[i] and its
// length in bytes; false when no valid sequence starts there (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, a
// value past U+10FFFF).
bool DecodeUtf8(std::string_view text, std::size_t i, std::uint32_t* codePoint, std::size_t* length);

// The number of 16-bit units the text takes when each valid sequence is one
// code point (two units past U+FFFF) and each byte that starts none is one
// unit of its own; the classic path limits count paths so.
std::size_t Utf16UnitCount(std::string_view text);

// Appends a code point in UTF-8; a surrogate in the three bytes its value
// would take (as Python's "surrogatepass" writes it).
void AppendUtf8(std::string& out, std::uint32_t cp);

// ASCII-case-insensitive comparison, as Windows compares file names.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace hostcaps::platform
