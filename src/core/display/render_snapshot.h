// The process-wide display-capability record and the snapshot that fills it.
#pragma once

#include "core/records.h"

namespace hostcaps::display {

// The one process-wide record; the same address for the life of the process.
RenderCap* ProcessRenderCap();

// Opens the display service, stores the display mode and video memory in the
// process-wide record and returns its address; null, with the record
// untouched, when the service cannot be opened.
RenderCap* SnapshotRenderCap();

}  // namespace hostcaps::display
