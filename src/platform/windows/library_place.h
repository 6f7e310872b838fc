// Where this build maps libraries from on Windows: the one function every
// library is loaded with (the system's, the probe library, PDH.dll through
// the seam's loader).
#pragma once

#include "platform/windows/sdk.h"

namespace hostcaps::platform {

// A bare file name ("shcore.dll") is looked for in the system folder only
// (LOAD_LIBRARY_SEARCH_SYSTEM32, which its imports follow too): a library of
// that name beside the program, in the current folder or on PATH is never
// mapped instead. A fully qualified path (a drive's root, "C:\..." or
// "C:/...", or a UNC path, "\\server\..." or "\\?\...") is that file only,
// its imports from its own folder and the system folder. Anything else (a
// relative path, one relative to the current drive or to a drive's current
// folder, an empty name) is not loaded: null, as for a library that is not
// there.
HMODULE LoadLibraryFromItsPlace(const wchar_t* fileName);

// Whether the name is one LoadLibraryFromItsPlace takes for a bare file
// name, and for a fully qualified path.
bool IsBareLibraryName(const wchar_t* fileName);
bool IsFullyQualifiedPath(const wchar_t* fileName);

}  // namespace hostcaps::platform
