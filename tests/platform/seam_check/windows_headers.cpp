// Compiled for the Windows targets by the test command (never built into a
// program): <windows.h> and every seam header in one translation unit, so
// that the seam's own names never collide with the SDK's macros and types.
#include <windows.h>
#include "core/records.h"
#include "platform/address_space.h"
#include "platform/cpu_sources.h"
#include "platform/kernel.h"
#include "platform/library_entry.h"
#include "platform/loader.h"
#include "platform/processor.h"
#include "platform/render_source.h"
#include "platform/scoped_override.h"
#include "platform/windows/directdraw.h"
#include "platform/windows/perfdata.h"
#include "platform/windows/types.h"
#include "platform/windows/wide.h"
