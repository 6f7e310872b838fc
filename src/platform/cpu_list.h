// Linux's list form of processor numbers ("0-3,8,10-11"), which sysfs and the
// control groups use, read into ascending numbers; and the plain decimal
// numbers of those files.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace hostcaps::platform {

// Processor numbers above this are refused (a list that names them is not
// one the kernel writes).
constexpr std::int32_t kMaxCpuNumber = (1 << 16) - 1;

// Digits only (1 to 19 of them, so that the value fits), no sign, no space.
bool ParseDecimal(std::string_view text, std::uint64_t* value);

// False for anything but ranges and numbers separated by commas (surrounding
// white space and a final newline allowed; an empty list is valid and empty).
bool ParseCpuList(std::string_view text, std::vector<std::int32_t>* cpus);

}  // namespace hostcaps::platform
