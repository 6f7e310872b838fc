// UTF-16 text helpers shared by the platform implementations and the code
// that hands wide text to them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace hostcaps::platform {

using WideString = std::basic_string<WCHAR>;
using WideStringView = std::basic_string_view<WCHAR>;

// Length of a zero-terminated wide string, bounded by limit.
std::size_t WideLength(const WCHAR* text, std::size_t limit = static_cast<std::size_t>(-1));

// UTF-8 <-> UTF-16. Invalid input never fails: bad bytes become U+FFFD,
// unpaired surrogates become U+FFFD.
WideString Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(WideStringView wide);

// ASCII-case-insensitive comparison of two wide strings.
bool WideEqualsIgnoreAsciiCase(WideStringView a, WideStringView b);

}  // namespace hostcaps::platform
