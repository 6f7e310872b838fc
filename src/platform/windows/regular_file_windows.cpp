// Local files on Windows: CreateFileW (no sharing conflicts, no waiting on a
// pipe), a disk file only, read to the bound.
#include "platform/regular_file.h"
#include "platform/windows/sdk.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform {

LocalFileRead ReadLocalFile(const std::string& path, std::size_t maxBytes, std::string* text) {
    const WideString wide = Utf8ToWide(path);
    HANDLE file = ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_ACCESS_DENIED &&
                       (::GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str())) & FILE_ATTRIBUTE_DIRECTORY)
                   ? LocalFileRead::NotRegular
                   : LocalFileRead::CannotOpen;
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
