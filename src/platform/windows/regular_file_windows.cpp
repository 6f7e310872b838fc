// Local files on Windows: CreateFileW (no sharing conflicts, no waiting on a
// pipe), a disk file only, read to the bound.
#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>

#include "platform/windows/sdk.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform {

namespace {

// The system's reason in the words the C library gives it on every system
// where there is such an errno; else the error's number.
std::string ReasonOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return std::strerror(ENOENT);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::strerror(EACCES);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::strerror(ENOMEM);
        default:
            return "Windows error " + std::to_string(error);
    }
}

}  // namespace

LocalFileRead ReadLocalFile(const std::string& path, std::size_t maxBytes, std::string* text, std::string* reason) {
    const WideString wide = Utf8ToWide(path);
    HANDLE file = ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str()));
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return LocalFileRead::NotRegular;
        if (reason) *reason = ReasonOf(error);
        return LocalFileRead::CannotOpen;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return LocalFileRead::NotRegular;
    }
    std::string out;
    char buffer[4096];
    LocalFileRead result = LocalFileRead::Ok;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            if (reason) *reason = ReasonOf(::GetLastError());
            result = LocalFileRead::ReadError;
            break;
        }
        if (n == 0) break;
        if (out.size() + n > maxBytes) {
            result = LocalFileRead::TooLarge;
            break;
        }
        out.append(buffer, n);
    }
    ::CloseHandle(file);
    if (result == LocalFileRead::Ok) *text = std::move(out);
    return result;
}

}  // namespace hostcaps::platform
