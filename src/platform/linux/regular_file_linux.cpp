// Regular files on Linux: open(O_NONBLOCK), fstat, read to the bound.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace hostcaps::platform {

// The caller's text is replaced only on Ok; each failure leaves it as it was.
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* text) {
    int fd = -1;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, before fstat can tell what
    // the path is.
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return FileRead::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return FileRead::ReadError;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileRead::NotRegular;
    }
    std::string out;
    char buffer[4096];
    FileRead result = FileRead::Ok;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = FileRead::ReadError;
            break;
        }
        if (n == 0) break;
        // Tested before the append, so out never outgrows maxBytes. With maxBytes 4096, a file of
        // 4096 bytes passes, while one of 4097 fails on the second read.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            result = FileRead::TooLarge;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (result == FileRead::Ok) *text = std::move(out);
    return result;
}

}  // namespace hostcaps::platform
