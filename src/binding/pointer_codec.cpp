/*
 * Turns an address into text and back: an underscore, two lowercase hex digits per byte in memory
 * order, then the type name. Decoding returns the name in rest unchecked, so the caller must
 * compare it before using the address.
 */
#include "binding/pointer_codec.h"

#include <cstdint>
#include <cstring>

namespace hostcaps::binding {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

unsigned Nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}
}  // namespace

std::size_t EncodePointer(const void* address, std::string_view typeName, char* buffer, std::size_t capacity) {
    const std::size_t length = 1 + kPointerDigits + typeName.size();
    // The extra one is for the closing zero, which the returned length leaves out; on 0 nothing
    // was written.
    if (!buffer || length + 1 > capacity) return 0;
    unsigned char bytes[sizeof(void*)];
    std::memcpy(bytes, &address, sizeof bytes);
    char* p = buffer;
    *p++ = '_';
    // On a little-endian 64-bit machine 0x1234 becomes _3412000000000000.
    for (unsigned char b : bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 0xF];
    }
    std::memcpy(p, typeName.data(), typeName.size());
    p[typeName.size()] = 0;
    return length;
}

DecodeResult DecodePointer(std::string_view text, void** address, std::string_view* rest) {
    // Only the exact text NULL means null; address and rest stay untouched here.
    if (text.empty() || text[0] != '_') return text == "NULL" ? DecodeResult::Null : DecodeResult::NoPrefix;
    if (text.size() < 1 + kPointerDigits) return DecodeResult::Short;
    unsigned char bytes[sizeof(void*)];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>((Nibble(text[1 + 2 * i]) << 4) | Nibble(text[2 + 2 * i]));
    std::memcpy(address, bytes, sizeof bytes);
    *rest = text.substr(1 + kPointerDigits);
    return DecodeResult::Address;
}

}  // namespace hostcaps::binding
