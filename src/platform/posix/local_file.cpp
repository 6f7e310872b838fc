/*
 * Opens local files and reads them to a bound through POSIX descriptors. The path versions hand
 * AT_FDCWD to the versions that take a folder, and the reads go through one open routine that
 * refuses what is not a regular file. On the failure paths after the open, the descriptor is
 * closed before returning, so a caller owns one only when it gets a non-negative result from the
 * open functions.
 */
#include "platform/posix/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hostcaps::platform {

int OpenRegularFile(const char* path, FileStatus* status, int* error) {
    return OpenRegularFileAt(AT_FDCWD, path, status, error);
}

int OpenRegularFileAt(int dir, const char* path, FileStatus* status, int* error) {
    *status = FileStatus::kOpenFailed;
    *error = 0;
    if (!path) {
        *error = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // The check is made on the open descriptor, not on the path, so the file tested is the very
    // one that is read even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *status = FileStatus::kReadFailed;
        *error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *status = FileStatus::kNotRegular;
        ::close(fd);
        return -1;
    }
    *status = FileStatus::kRead;
    return fd;
}

FileText ReadRegularFile(const std::string& path, std::size_t maxBytes) {
    return ReadRegularFileAt(AT_FDCWD, path.c_str(), maxBytes);
}

long ReadRegularFileInto(int dir, const char* path, char* buffer, std::size_t capacity, FileStatus* status,
                         int* error) {
    const int fd = OpenRegularFileAt(dir, path, status, error);
    if (fd < 0) return -1;
    std::size_t n = 0;
    // A read may return fewer bytes than asked, so the loop goes on until the buffer is full or
    // read gives 0, the end of the file.
    while (n < capacity) {
        const ssize_t r = ::read(fd, buffer + n, capacity - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *status = FileStatus::kReadFailed;
            *error = errno;
            ::close(fd);
            return -1;
        }
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return static_cast<long>(n);
}

FileText ReadRegularFileAt(int dir, const char* path, std::size_t maxBytes) {
    FileText out;
    // The room is had before the file is opened, so that running out of
    // memory leaves no descriptor behind. One byte past the limit tells a
    // file of exactly the limit from a longer one.
    out.text.resize(maxBytes + 1);
    const long n = ReadRegularFileInto(dir, path, &out.text[0], out.text.size(), &out.status, &out.error);
    if (n < 0) {
        out.text.clear();
        return out;
    }
    const std::size_t length = static_cast<std::size_t>(n);
    // With maxBytes 4096 the buffer has 4097 bytes: a file of 4096 gives length 4096 and is whole,
    // a longer one gives 4097 and is cut back to 4096.
    out.truncated = length > maxBytes;
    out.text.resize(length > maxBytes ? maxBytes : length);
    return out;
}

std::string TrimTrailingSpace(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.pop_back();
    return text;
}

Folder::Folder(const std::string& path) : Folder(AT_FDCWD, path.c_str()) {}

Folder::Folder(int at, const char* path) : fd_(::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace hostcaps::platform
