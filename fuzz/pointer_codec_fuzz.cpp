// The pointer text codec: DecodePointer on any text. A text it accepts is
// the canonical text of its address (EncodePointer gives it back byte for
// byte); nothing is written for a text it refuses.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "binding/pointers/pointer_codec.h"
#include "binding/pointers/type_registry.h"

using namespace hostcaps::binding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    void* const untouched = reinterpret_cast<void*>(1);
    void* address = untouched;
    std::string_view rest = "untouched";
    const DecodeResult result = DecodePointer(text, &address, &rest);
    if (result != DecodeResult::Address) {
        if (address != untouched || rest != "untouched") std::abort();
        if (result == DecodeResult::Null && text != "NULL") std::abort();
        return 0;
    }
    char buffer[kPointerTextCapacity];
    const std::size_t length = EncodePointer(address, rest, buffer, sizeof buffer);
    if (length == 0) {
        if (text.size() + 1 <= sizeof buffer) std::abort();  // it fits, so it must encode
    } else if (std::string_view(buffer, length) != text) {
        std::abort();
    }
    // The type check of the tail against a registered type's names.
    TypeDescriptor descriptor{"_p_PowerState", "PowerState *", nullptr, {"_p_PowerState", "_p_CPUState"}};
    const std::string* match = CheckType(rest, &descriptor);
    if (match && *match != rest) std::abort();
    return 0;
}
