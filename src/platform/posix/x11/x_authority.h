// The authorization an X client sends: the authority file's entry for the
// display's address, as libXau's rules choose it.
//
// The file (XAUTHORITY, else ~/.Xauthority, as libXau names it) is opened
// as sysfs_file.h opens files: without blocking, read only when it is a
// regular file, at most kMostAuthorityBytes of it; anything else
// (a FIFO, a device such as /dev/zero, a folder, a file larger than that)
// gives no authorization, and the server then decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/posix/display_libraries.h"

namespace hostcaps::platform {

constexpr std::size_t kMostAuthorityBytes = 1 << 20;

// Families of the authority file's entries.
constexpr std::uint16_t kXauFamilyInternet = 0;
constexpr std::uint16_t kXauFamilyInternet6 = 6;
constexpr std::uint16_t kXauFamilyLocal = 256;
constexpr std::uint16_t kXauFamilyWild = 65535;

struct XauEntry {
    std::uint16_t family = 0;
    std::string address, number, name, data;
};

// The file's bytes, or false (no file, not a regular file, too large, an
// error, or the deadline passed).
bool ReadAuthorityFile(const char* path, const Deadline& deadline, std::string* bytes);

// The entries in the bytes, read by libXau.
std::vector<XauEntry> ParseAuthorityEntries(const XauApi& xau, const std::string& bytes);

// The first entry for the address (or of the wild family) and display
// number (an entry without one matches any) whose name is
// MIT-MAGIC-COOKIE-1; null when none.
const XauEntry* ChooseAuthorization(const std::vector<XauEntry>& entries, std::uint16_t family,
                                    const std::string& address, const std::string& number);

// The name and data to send for the socket's peer and display, both empty
// when there is none.
void FindAuthorization(const XauApi* xau, int fd, int display, const Deadline& deadline, std::string* name,
                       std::string* data);

}  // namespace hostcaps::platform
