// Whether a library file is mapped into this process, asked of the system
// loader directly (not through the seam), so that a test can tell that code
// under test freed what it loaded.
#pragma once

#include <string>

namespace hostcaps::testing {

// path: UTF-8.
bool IsLibraryMapped(const std::string& path);

}  // namespace hostcaps::testing
