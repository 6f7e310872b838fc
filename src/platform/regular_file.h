// Reading a file named by a user (the replay tool's dump): opened without
// blocking (a FIFO or a device cannot hold the caller), refused when it is
// not a regular file, and read up to a bound.
#pragma once

#include <cstddef>
#include <string>

namespace hostcaps::platform {

enum class LocalFileRead { Ok, CannotOpen, NotRegular, TooLarge, ReadError };

// The whole file into *text (UTF-8 path). TooLarge when it holds more than
// maxBytes; *text is set only with Ok. With CannotOpen and ReadError,
// *reason (when given) is the system's reason ("No such file or directory").
LocalFileRead ReadLocalFile(const std::string& path, std::size_t maxBytes, std::string* text,
                            std::string* reason = nullptr);

}  // namespace hostcaps::platform
