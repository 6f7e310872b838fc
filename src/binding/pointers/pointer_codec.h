// The text form of a pointer object: "_", the address's bytes in memory
// order as 2 x sizeof(void*) lowercase hex digits, then the type name.
// Pure text work, no Python, no check that the address means anything.
#pragma once

#include <cstddef>
#include <string_view>

namespace hostcaps::binding {

constexpr std::size_t kPointerDigits = 2 * sizeof(void*);
constexpr std::size_t kPointerTextCapacity = 1024;

// Writes "_<digits><typeName>" into buffer (zero-terminated). Returns the
// length, or 0 when it does not fit.
std::size_t EncodePointer(const void* address, std::string_view typeName, char* buffer, std::size_t capacity);

enum class DecodeResult {
    Address,   // address decoded; rest holds everything after the digits
    Null,      // the text "NULL"
    NoPrefix,  // not "_" and not "NULL"
    Short,     // fewer than kPointerDigits characters after the "_"
    BadDigit,  // a digit position holds a character outside 0-9 and a-f
};

// Reads the address of a pointer text. The digits are the ones EncodePointer
// writes, lowercase hex only: any other character in a digit position makes
// the text BadDigit (it never decodes to an address). address and rest are
// written only for Address.
DecodeResult DecodePointer(std::string_view text, void** address, std::string_view* rest);

}  // namespace hostcaps::binding
