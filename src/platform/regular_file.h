// Reading a small file that must be a regular one: opened without blocking
// (a FIFO or a device cannot hold the caller), refused when it is not a
// regular file, and read up to a bound.
#pragma once

#include <cstddef>
#include <string>

namespace hostcaps::platform {

enum class FileRead { Ok, CannotOpen, NotRegular, TooLarge, ReadError };

// The whole file into *text (UTF-8 path). TooLarge when it holds more than
// maxBytes; *text is set only with Ok.
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* text);

}  // namespace hostcaps::platform
