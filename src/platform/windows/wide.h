// UTF-16 text helpers of the Windows source and of the code (its tests) that
// hands wide text to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "platform/windows/types.h"

namespace hostcaps::platform {

using WideString = std::basic_string<WCHAR>;
using WideStringView = std::basic_string_view<WCHAR>;

// Length of a zero-terminated wide string, bounded by limit.
std::size_t WideLength(const WCHAR* text, std::size_t limit = static_cast<std::size_t>(-1));

// UTF-8 <-> UTF-16. Invalid input never fails: bad bytes become U+FFFD,
// unpaired surrogates become U+FFFD.
WideString Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(WideStringView wide);

// Bytes that need not be UTF-8 (file paths, process names) <-> UTF-16, one to
// one: valid UTF-8 sequences decode as above, and each byte that starts no
// valid sequence becomes the lone surrogate U+DC80..U+DCFF for its value
// 0x80..0xFF, as Python's "surrogateescape" error handler decodes it; such a
// lone surrogate encodes as its byte again. WideToBytes(BytesToWide(b)) == b
// for every b. Any other lone surrogate encodes as U+FFFD.
WideString BytesToWide(std::string_view bytes);
std::string WideToBytes(WideStringView wide);

// UTF-8 as the seam writes an instance name (AppendUtf8, as Python's
// "surrogatepass" writes it) -> UTF-16: a surrogate written as its three
// bytes (ED A0..BF xx) is that code unit again, alone or beside another;
// any other byte that starts no valid sequence becomes U+FFFD.
WideString SurrogatePassToWide(std::string_view utf8);

// ASCII-case-insensitive comparison of two wide strings.
bool WideEqualsIgnoreAsciiCase(WideStringView a, WideStringView b);

}  // namespace hostcaps::platform
