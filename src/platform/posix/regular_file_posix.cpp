// Local files on Linux: the attribute reader's rules, one byte past the bound
// read to tell a file that holds more.
#include "platform/posix/local_file.h"
#include "platform/regular_file.h"

#include <cstring>

namespace hostcaps::platform {

LocalFileRead ReadLocalFile(const std::string& path, std::size_t maxBytes, std::string* text, std::string* reason) {
    FileText file = ReadRegularFile(path, maxBytes);
    if ((file.status == FileStatus::kOpenFailed || file.status == FileStatus::kReadFailed) && reason)
        *reason = std::strerror(file.error);
    switch (file.status) {
        case FileStatus::kRead:
            break;
        case FileStatus::kOpenFailed:
            return LocalFileRead::CannotOpen;
        case FileStatus::kNotRegular:
            return LocalFileRead::NotRegular;
        case FileStatus::kReadFailed:
            return LocalFileRead::ReadError;
    }
    if (file.truncated) return LocalFileRead::TooLarge;
    *text = std::move(file.text);
    return LocalFileRead::Ok;
}

}  // namespace hostcaps::platform
