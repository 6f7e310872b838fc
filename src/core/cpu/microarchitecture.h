// The core design's common name from vendor, display family and model (and
// the stepping where one model spans two designs), from the vendors' public
// documentation of their processors' signatures. Unknown signatures have no
// name: never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hostcaps::cpu {

struct CoreDesigns {
    std::optional<std::string_view> performance;  // the big (or only) cores
    std::optional<std::string_view> efficiency;   // the small cores of a hybrid design
};

CoreDesigns Microarchitecture(std::string_view vendor, std::int32_t family, std::int32_t model, std::int32_t stepping);

}  // namespace hostcaps::cpu
