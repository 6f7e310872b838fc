// The clean-up of a processor name (leading spaces, a trailing frequency):
// CleanName on any bytes in a buffer of exactly their size, with or without
// a zero. The result is zero-terminated within the buffer when it was, keeps
// no leading space, and a second clean-up changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/cpu/naming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::unique_ptr<char[]> name(new char[size]);
    std::memcpy(name.get(), data, size);
    const bool terminated = std::memchr(name.get(), 0, size) != nullptr;
    hostcaps::cpu::CleanName(name.get(), size);
    const std::size_t length = strnlen(name.get(), size);
    if (terminated && length == size) std::abort();
    if (length > 0 && name[0] == ' ') std::abort();
    const std::string once(name.get(), length);
    hostcaps::cpu::CleanName(name.get(), size);
    if (std::string(name.get(), strnlen(name.get(), size)) != once) std::abort();
    return 0;
}
