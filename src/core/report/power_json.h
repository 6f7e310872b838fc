// The power facts as JSON, as the package's Power.as_dict() is written by
// json.dumps (the fields of the report's "power" after the PowerState
// record's).
#pragma once

#include <string>

#include "core/power/power_facts.h"

namespace hostcaps::report {

std::string PowerFactsJson(const power::PowerFacts& facts);

}  // namespace hostcaps::report
