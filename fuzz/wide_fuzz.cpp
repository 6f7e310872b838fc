// The UTF-8/UTF-16 conversions of platform/windows/wide.h on any bytes: as UTF-8
// (and as the bytes of a process name) and as UTF-16 code units.
//   BytesToWide/WideToBytes give the bytes back exactly;
//   Utf8ToWide of any bytes is valid UTF-16 that round-trips through UTF-8;
//   WideToUtf8 of any units is valid UTF-8 (Utf8ToWide of it changes only
//   lone surrogates, to U+FFFD);
//   WideLength stops at the zero or the limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/windows/wide.h"

using namespace hostcaps::platform;

namespace {

bool ValidUtf16(const WideString& w) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        const unsigned u = w[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (WideToBytes(BytesToWide(bytes)) != bytes) std::abort();

    const WideString wide = Utf8ToWide(bytes);
    if (!ValidUtf16(wide)) std::abort();
    const std::string utf8 = WideToUtf8(wide);
    if (Utf8ToWide(utf8) != wide) std::abort();

    const std::size_t units = size / sizeof(WCHAR);
    std::unique_ptr<WCHAR[]> text(new WCHAR[units + 1]);
    if (units) std::memcpy(text.get(), data, units * sizeof(WCHAR));
    text[units] = 0;
    const WideStringView view(text.get(), units);
    const std::string encoded = WideToUtf8(view);
    const WideString decoded = Utf8ToWide(encoded);
    if (!ValidUtf16(decoded) || WideToUtf8(decoded) != encoded) std::abort();
    const std::size_t length = WideLength(text.get(), units);
    if (length > units || (length < units && text[length] != 0)) std::abort();
    WideToBytes(view);
    WideEqualsIgnoreAsciiCase(view, decoded);
    return 0;
}
