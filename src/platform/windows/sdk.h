// The Windows SDK headers behind the seam's types: the one place that
// includes them. WIN32_LEAN_AND_MEAN keeps the rest of windows.h out.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the others build on its types.
#include <ddraw.h>
#include <dxgi.h>
#include <pdh.h>
#include <pdhmsg.h>
#include <psapi.h>

// A 16-bit leftover of windows.h (FreeModule(h) as FreeLibrary(h)) that
// would rename the project's own functions of that name.
#undef FreeModule
