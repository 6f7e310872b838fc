/*
 * Sorts a library name by its spelling alone, without touching the disk, and picks the loader's
 * search flags from the result. A name that is neither bare nor fully qualified fails before the
 * loader is called, with the last error set for a caller that asks why.
 */
#include "platform/windows/library_place.h"

namespace hostcaps::platform {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool IsBareLibraryName(const wchar_t* fileName) {
    if (!fileName || !fileName[0]) return false;
    for (const wchar_t* c = fileName; *c; ++c)
        if (IsSeparator(*c) || *c == L':') return false;
    return true;
}

bool IsFullyQualifiedPath(const wchar_t* fileName) {
    if (!fileName) return false;
    // The tests stop at the terminating zero, so "C:" is not read past its end; "C:\" alone names
    // no file and gives false.
    if (IsDriveLetter(fileName[0]) && fileName[1] == L':' && IsSeparator(fileName[2])) return fileName[3] != 0;
    // "\\server\share\..." and the "\\?\" and "\\.\" forms.
    return IsSeparator(fileName[0]) && IsSeparator(fileName[1]) && fileName[2] != 0;
}

HMODULE LoadLibraryFromItsPlace(const wchar_t* fileName) {
    if (IsBareLibraryName(fileName)) return ::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (IsFullyQualifiedPath(fileName))
        return ::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

}  // namespace hostcaps::platform
