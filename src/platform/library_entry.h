// HOSTCAPS_LIBRARY_ENTRY() defines the library entry of the module that
// expands it: the function the loader runs when it maps the module, which
// records the module's own address (SetOwnModule) for code that needs the
// module's directory. Each system's entry is in its seam folder
// (platform/<os>/seam/library_entry_os.h, on the include path).
#pragma once

#include "platform/kernel.h"

#include "library_entry_os.h"
