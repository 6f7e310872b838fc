/*
 * Turns an address and a type name into pointer text and back. Both directions copy the address's
 * bytes as they lie in memory, so a text reads back correctly only under the same byte order and
 * pointer width. The decoder returns the type name unchecked, for the caller to match.
 */
#include "binding/pointers/pointer_codec.h"

#include <cstdint>
#include <cstring>

namespace hostcaps::binding {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

// The value of each character as a lowercase hex digit, or -1.
struct NibbleTable {
    signed char value[256];
    constexpr NibbleTable() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<signed char>(c - 'a' + 10);
    }
};
constexpr NibbleTable kNibbles;

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
int Nibble(char c) { return kNibbles.value[static_cast<unsigned char>(c)]; }
}  // namespace

std::size_t EncodePointer(const void* address, std::string_view typeName, char* buffer, std::size_t capacity) {
    const std::size_t length = 1 + kPointerDigits + typeName.size();
    // The extra one is the terminating zero: on 64-bit, a 4-character name gives length 21 and
    // needs 22 bytes.
    if (!buffer || length + 1 > capacity) return 0;
    unsigned char bytes[sizeof(void*)];
    std::memcpy(bytes, &address, sizeof bytes);
    char* p = buffer;
    *p++ = '_';
    for (unsigned char b : bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 0xF];
    }
    std::memcpy(p, typeName.data(), typeName.size());
    p[typeName.size()] = 0;
    return length;
}

DecodeResult DecodePointer(std::string_view text, void** address, std::string_view* rest) {
    if (text.empty() || text[0] != '_') return text == "NULL" ? DecodeResult::Null : DecodeResult::NoPrefix;
    if (text.size() < 1 + kPointerDigits) return DecodeResult::Short;
    unsigned char bytes[sizeof(void*)];
    int bad = 0;  // negative once any digit is not one
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        const int high = Nibble(text[1 + 2 * i]);
        const int low = Nibble(text[2 + 2 * i]);
        // -1 has every bit set, so one bad digit turns bad negative and later ORs cannot undo it.
        bad |= high | low;
        bytes[i] = static_cast<unsigned char>(((high & 0xF) << 4) | (low & 0xF));
    }
    if (bad < 0) return DecodeResult::BadDigit;
    std::memcpy(address, bytes, sizeof bytes);
    *rest = text.substr(1 + kPointerDigits);
    return DecodeResult::Address;
}

}  // namespace hostcaps::binding
