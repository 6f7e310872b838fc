// Attribute files of sysfs and procfs, and other local files read at run
// time, opened so that no file can hold the caller: the open does not block
// (a FIFO put where an attribute should be opens at once, with no writer),
// only a regular file is read, and at most a given number of bytes of it.
#pragma once

#include <cstddef>
#include <string>

namespace hostcaps::platform {

// How a read ended.
enum class FileStatus {
    kRead,        // text holds the file's bytes, at most the limit
    kOpenFailed,  // open() failed; error is its errno (ENOENT: no such file)
    kNotRegular,  // a FIFO, a device, a socket or a folder: not read
    kReadFailed,  // fstat() or read() failed; error is its errno
};

struct FileText {
    FileStatus status = FileStatus::kOpenFailed;
    int error = 0;           // the errno of the failed call (kOpenFailed, kReadFailed)
    bool truncated = false;  // the file holds more than the limit
    std::string text;
    bool read() const { return status == FileStatus::kRead; }
};

// Opens path read-only, without blocking, with close-on-exec and without
// taking a terminal, and keeps the descriptor only for a regular file (after
// symbolic links). Returns the descriptor, or -1 with *status (kOpenFailed,
// kNotRegular or kReadFailed) and *error set.
int OpenRegularFile(const char* path, FileStatus* status, int* error);
// The same for a path relative to the open folder dir (as openat()).
int OpenRegularFileAt(int dir, const char* path, FileStatus* status, int* error);

// Reads at most capacity bytes of the regular file at path relative to the
// open folder dir (AT_FDCWD: the working directory) into buffer, allocating
// nothing: the number of bytes read, or -1 with *status and *error set as for
// OpenRegularFileAt (kReadFailed when read() fails).
long ReadRegularFileInto(int dir, const char* path, char* buffer, std::size_t capacity, FileStatus* status, int* error);

// Reads at most maxBytes of the regular file at path.
FileText ReadRegularFile(const std::string& path, std::size_t maxBytes);
// The same for a path relative to the open folder dir.
FileText ReadRegularFileAt(int dir, const char* path, std::size_t maxBytes);

// The attributes' own form: the text without its trailing newline and other
// trailing white space (space, tab, carriage return).
std::string TrimTrailingSpace(std::string text);

// A folder opened for reading files relative to it (O_PATH, close-on-exec),
// closed with its holder; fd() is -1 where it could not be opened.
class Folder {
public:
    explicit Folder(const std::string& path);
    Folder(int at, const char* path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace hostcaps::platform
