// Attribute files of sysfs as the power readers see them (read through
// sysfs_file.h: without blocking, regular files only, at most a given size):
// "text", "absent" (no such file, or the driver has no value for it now) or
// "unreadable" (it exists but cannot be read).
#pragma once

#include <cstddef>
#include <string>

namespace hostcaps::platform {

struct Attribute {
    enum State { kText, kAbsent, kUnreadable } state = kAbsent;
    std::string text;  // without trailing white space
};

// Reads the file at path (relative to the folder dir, or absolute; dir may
// be AT_FDCWD) without blocking: a FIFO, a device, a socket or a folder is
// unreadable, as is a file that cannot be opened or read for any reason
// other than ENOENT, ENOTDIR, ENODATA and ENODEV (absent). At most maxBytes
// are read.
Attribute ReadAttributeAt(int dir, const char* path, std::size_t maxBytes);

// A numeric attribute: its value; absent also for an empty text or one that
// is not a number; unreadable for a number that is not finite ("nan", "inf",
// beyond the range of a double).
struct AttributeNumber {
    Attribute::State state = Attribute::kAbsent;
    double value = 0;
    bool known() const { return state == Attribute::kText; }
};
AttributeNumber ParseAttributeNumber(const Attribute& attribute);

// Opens a folder for listing (close-on-exec, without blocking); -1 on failure.
int OpenDirectory(const char* path);

}  // namespace hostcaps::platform
