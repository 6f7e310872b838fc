// The process-wide display-capability record and the snapshot that fills it.
#pragma once

#include <cstdint>

#include "core/records.h"
#include "platform/render_source.h"

namespace hostcaps::display {

// The one process-wide record; the same address for the life of the process.
RenderCap* ProcessRenderCap();

// Stores the display mode and video memory in the process-wide record and
// returns its address; null, with the record untouched, when no display
// answers. The figures are the system's own service's where it keeps one
// (render_source.h), else composed by ComposeRenderFigures.
RenderCap* SnapshotRenderCap();

// A byte count as the classic record gives it: 4 GiB and more read as the
// largest unsigned 32-bit value.
std::uint32_t ClampToUint32(std::uint64_t bytes);

// The figures of the monitor source's screen mode and the adapter source's
// boot memory (clamped; the driver's video memory is the local memory's
// total). False, *figures untouched, when the monitor source did not answer
// with a mode; the adapters are not asked then.
bool ComposeRenderFigures(platform::RenderFigures* figures);

}  // namespace hostcaps::display
