#include "platform/linux/drm/pci_ids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

constexpr std::size_t kChunk = 64 * 1024;  // bytes read at a time when streaming
constexpr std::size_t kLineLimit = 1024;   // a longer line holds no name
// Ids are 16 bits: a file with more vendor lines, or a section with more
// device lines, repeats ids, and what follows is left out of the index.
constexpr std::size_t kIndexLimit = 1u << 16;

struct DeviceLine {
    std::uint16_t id;
    std::uint32_t offset;
};

struct VendorSection {
    std::uint16_t id;
    std::uint32_t start;  // the vendor line
    std::uint32_t end;    // the next vendor line, the class section or the end of the file
    bool indexed = false;
    std::vector<DeviceLine> devices;  // by id, once indexed
};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t changed = 0;
    long changedNs = 0;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && changed == o.changed &&
               changedNs == o.changedNs;
    }
};

struct Index {
    FileIdentity identity;
    std::vector<VendorSection> vendors;  // by id
};

std::mutex g_lock;
std::unique_ptr<Index> g_index;  // of the file used last

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits then two spaces at line[at]: the id, or -1.
int IdAt(std::string_view line, std::size_t at) {
    if (line.size() < at + 6 || line[at + 4] != ' ' || line[at + 5] != ' ') return -1;
    int id = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int d = HexDigit(line[i]);
        if (d < 0) return -1;
        id = id * 16 + d;
    }
    return id;
}

int VendorLineId(std::string_view line) { return line.empty() || line[0] == '\t' ? -1 : IdAt(line, 0); }
int DeviceLineId(std::string_view line) { return line.size() < 2 || line[0] != '\t' ? -1 : IdAt(line, 1); }
bool StartsClassSection(std::string_view line) { return line.size() >= 2 && line[0] == 'C' && line[1] == ' '; }

// Calls onLine(offset, line) for each line that starts in [from, to) and
// ends with a newline before the end of the file, without the newline; a
// line longer than a chunk is skipped. Stops early when onLine returns false.
template <typename OnLine>
void StreamLines(int fd, std::uint64_t from, std::uint64_t to, OnLine onLine) {
    std::vector<char> buf(kChunk);
    std::uint64_t bufStart = from;  // file offset of buf[0]
    std::size_t have = 0;
    bool skipping = false;  // inside a line too long to keep
    for (;;) {
        ssize_t r;
        do {
            r = ::pread(fd, buf.data() + have, buf.size() - have, static_cast<off_t>(bufStart + have));
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return;
        have += static_cast<std::size_t>(r);
        std::size_t lineStart = 0;
        for (;;) {
            const void* nl = std::memchr(buf.data() + lineStart, '\n', have - lineStart);
            if (!nl) break;
            const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data());
            const std::uint64_t offset = bufStart + lineStart;
            if (offset >= to) return;
            if (!skipping && !onLine(offset, std::string_view(buf.data() + lineStart, lineEnd - lineStart))) return;
            skipping = false;
            lineStart = lineEnd + 1;
        }
        if (bufStart + lineStart >= to) return;
        if (lineStart == 0 && have == buf.size()) {  // one line fills the chunk
            skipping = true;
            lineStart = have;
        }
        std::memmove(buf.data(), buf.data() + lineStart, have - lineStart);
        bufStart += lineStart;
        have -= lineStart;
    }
}

std::unique_ptr<Index> BuildIndex(int fd, const FileIdentity& identity) {
    auto index = std::make_unique<Index>();
    index->identity = identity;
    const auto size = static_cast<std::uint64_t>(identity.size);
    std::uint64_t vendorsEnd = size;
    StreamLines(fd, 0, size, [&](std::uint64_t offset, std::string_view line) {
        if (StartsClassSection(line)) {
            vendorsEnd = offset;
            return false;
        }
        const int id = VendorLineId(line);
        if (id >= 0 && index->vendors.size() == kIndexLimit) {
            vendorsEnd = offset;
            return false;
        }
        if (id >= 0) {
            if (!index->vendors.empty()) index->vendors.back().end = static_cast<std::uint32_t>(offset);
            index->vendors.push_back({static_cast<std::uint16_t>(id),
                                      static_cast<std::uint32_t>(offset),
                                      static_cast<std::uint32_t>(size),
                                      false,
                                      {}});
        }
        return true;
    });
    if (!index->vendors.empty()) index->vendors.back().end = static_cast<std::uint32_t>(vendorsEnd);
    // The first section of an id wins where a broken file lists one twice.
    std::stable_sort(index->vendors.begin(), index->vendors.end(),
                     [](const VendorSection& a, const VendorSection& b) { return a.id < b.id; });
    return index;
}

void IndexDevices(int fd, VendorSection* section) {
    section->indexed = true;
    StreamLines(fd, section->start, section->end, [&](std::uint64_t offset, std::string_view line) {
        const int id = DeviceLineId(line);
        if (id < 0) return true;
        if (section->devices.size() == kIndexLimit) return false;
        section->devices.push_back({static_cast<std::uint16_t>(id), static_cast<std::uint32_t>(offset)});
        return true;
    });
    std::stable_sort(section->devices.begin(), section->devices.end(),
                     [](const DeviceLine& a, const DeviceLine& b) { return a.id < b.id; });
}

// The name on the line at offset, when it is still the line of that id.
std::string NameAt(int fd, std::uint32_t offset, bool device, int id) {
    char line[kLineLimit + 1];
    ssize_t r;
    do {
        r = ::pread(fd, line, sizeof line, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return {};
    const std::string_view text(line, static_cast<std::size_t>(r));
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    const std::string_view whole = text.substr(0, end);
    if ((device ? DeviceLineId(whole) : VendorLineId(whole)) != id) return {};
    std::string name(whole.substr(device ? 7 : 6));
    return TrimTrailingSpace(std::move(name));
}

template <typename Entry>
Entry* FindFirst(std::vector<Entry>& entries, std::uint32_t id) {
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const Entry& e, std::uint32_t value) { return e.id < value; });
    return it != entries.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

PciIdDatabase::PciIdDatabase(const std::string& path) {
    FileStatus status;
    int error;
    fd_ = OpenRegularFile(path.c_str(), &status, &error);
}

PciIdDatabase::~PciIdDatabase() {
    if (fd_ >= 0) ::close(fd_);
}

PciNames PciIdDatabase::Lookup(std::uint32_t vendorId, std::uint32_t deviceId) {
    PciNames names;
    if (fd_ < 0 || vendorId > 0xFFFFu) return names;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kPciIdsLimit)
        return names;
    const FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_index || !(g_index->identity == identity)) {
        g_index.reset();  // the old index goes before the new one is made
        g_index = BuildIndex(fd_, identity);
    }
    VendorSection* vendor = FindFirst(g_index->vendors, vendorId);
    if (!vendor) return names;
    names.vendor = NameAt(fd_, vendor->start, false, static_cast<int>(vendorId));
    if (deviceId > 0xFFFFu) return names;
    if (!vendor->indexed) IndexDevices(fd_, vendor);
    if (const DeviceLine* line = FindFirst(vendor->devices, deviceId))
        names.device = NameAt(fd_, line->offset, true, static_cast<int>(deviceId));
    return names;
}

}  // namespace hostcaps::platform
