#include "platform/linux/attribute_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace hostcaps::platform {

namespace {

// The errors that mean "no value" rather than "cannot read": the file is not
// there, a component is not a folder, or the driver has no value now (ACPI
// batteries answer ENODEV for a rate they do not know, others ENODATA).
bool MeansAbsent(int error) { return error == ENOENT || error == ENOTDIR || error == ENODATA || error == ENODEV; }

Attribute Failed(int error) {
    Attribute a;
    a.state = MeansAbsent(error) ? Attribute::kAbsent : Attribute::kUnreadable;
    return a;
}

}  // namespace

Attribute ReadAttributeAt(int dir, const char* path, std::size_t maxBytes) {
    int fd;
    do {
        fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failed(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Attribute a;
        a.state = Attribute::kUnreadable;
        return a;
    }
    char buf[8192];
    if (maxBytes > sizeof buf) maxBytes = sizeof buf;
    std::size_t n = 0;
    while (n < maxBytes) {
        const ssize_t r = ::read(fd, buf + n, maxBytes - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const int error = errno;
            ::close(fd);
            return Failed(error);
        }
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    Attribute a;
    a.state = Attribute::kText;
    a.text = TrimmedAttribute(std::string_view(buf, n));
    return a;
}

std::string TrimmedAttribute(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

AttributeNumber ParseAttributeNumber(const Attribute& a) {
    AttributeNumber out;
    if (a.state != Attribute::kText) {
        out.state = a.state;
        return out;
    }
    if (a.text.empty()) return out;
    char* end = nullptr;
    const double v = std::strtod(a.text.c_str(), &end);
    if (end == a.text.c_str() || *end != 0) return out;
    if (!std::isfinite(v)) {  // "nan", "inf", or a number past the range of a double
        out.state = Attribute::kUnreadable;
        return out;
    }
    out.state = Attribute::kText;
    out.value = v;
    return out;
}

int OpenDirectory(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace hostcaps::platform
