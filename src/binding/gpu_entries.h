// The display adapters entry: gpus() gives a tuple with one tuple per
// adapter, in the order the package's GPU record takes its fields (name,
// vendor, vendor_id, device_id, driver, integrated, vram_bytes,
// shared_bytes, boot), None for what is unknown.
#pragma once

#include "binding/entries.h"

namespace hostcaps::binding {

HOSTCAPS_ENTRY(gpus);

}  // namespace hostcaps::binding
