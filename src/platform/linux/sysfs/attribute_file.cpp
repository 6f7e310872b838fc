#include "platform/linux/sysfs/attribute_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

// The errors that mean "no value" rather than "cannot read": the file is not
// there, a component is not a folder, or the driver has no value now (ACPI
// batteries answer ENODEV for a rate they do not know, others ENODATA).
bool MeansAbsent(int error) { return error == ENOENT || error == ENOTDIR || error == ENODATA || error == ENODEV; }

}  // namespace

Attribute ReadAttributeAt(int dir, const char* path, std::size_t maxBytes) {
    FileText file = ReadRegularFileAt(dir, path, maxBytes);
    Attribute a;
    if (file.read()) {
        a.state = Attribute::kText;
        a.text = TrimTrailingSpace(std::move(file.text));
    } else {
        const bool failed = file.status == FileStatus::kOpenFailed || file.status == FileStatus::kReadFailed;
        a.state = failed && MeansAbsent(file.error) ? Attribute::kAbsent : Attribute::kUnreadable;
    }
    return a;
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
