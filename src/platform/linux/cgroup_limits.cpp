#include "platform/linux/cgroup_limits.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/cpu_list.h"
#include "platform/linux/sysfs_file.h"

namespace hostcaps::platform::linux_cgroup {

namespace {

constexpr std::size_t kMaxProcFile = 256 * 1024;  // mountinfo of a busy container host
constexpr std::size_t kMaxAttribute = 16 * 1024;
constexpr int kMaxDepth = 64;  // folders walked up from the group

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at == line.size()) break;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ') ++end;
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [](char c) { return c >= '0' && c <= '3'; };
        const auto digit = [](char c) { return c >= '0' && c <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && digit(text[i + 2]) && digit(text[i + 3])) {
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

bool HasOption(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        if (options.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

template <typename F>
void ForEachLine(std::string_view text, F f) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        f(text.substr(0, newline));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The folders from the group's up to the mount point, the group's first.
std::vector<std::string> GroupFolders(const std::string& root, const CgroupMount& m, const std::string& path) {
    std::string relative;
    if (m.root == "/" || path.compare(0, m.root.size(), m.root) == 0) {
        relative = m.root == "/" ? path : path.substr(m.root.size());
    }
    // A group outside the mount's view ("/.." from another namespace) is
    // read at the mount point.
    if (relative.find("/..") != std::string::npos || relative.find("../") != std::string::npos) relative.clear();
    std::vector<std::string> out;
    std::string folder = root + m.mountPoint + relative;
    while (!folder.empty() && folder.back() == '/' && folder.size() > root.size() + m.mountPoint.size())
        folder.pop_back();
    const std::string top = root + m.mountPoint;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        out.push_back(folder);
        if (folder.size() <= top.size()) break;
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash < top.size()) {
            folder = top;
        } else {
            folder.resize(slash);
        }
    }
    return out;
}

void Tighten(std::optional<double>* quota, std::optional<double> found) {
    if (found && (!*quota || *found < **quota)) *quota = found;
}

void Intersect(std::optional<std::vector<std::int32_t>>* cpus, const std::vector<std::int32_t>& found) {
    if (!*cpus) {
        *cpus = found;
        return;
    }
    std::vector<std::int32_t> both;
    std::set_intersection((*cpus)->begin(), (*cpus)->end(), found.begin(), found.end(), std::back_inserter(both));
    *cpus = std::move(both);
}

// The processors of an affinity mask, walked a word at a time.
void AddMaskCpus(const cpu_set_t* set, std::size_t size, std::vector<std::int32_t>* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(set);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, 8);
        while (word) {
            const int bit = __builtin_ctzll(word);
            out->push_back(static_cast<std::int32_t>(at * 8 + static_cast<std::size_t>(bit)));
            word &= word - 1;
        }
    }
}

std::vector<std::int32_t> Affinity() {
    std::vector<std::int32_t> out;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        AddMaskCpus(&set, sizeof set, &out);
        return out;
    }
    // More processors than a cpu_set_t holds.
    for (int count = 4096; count <= kMaxCpuNumber + 1; count *= 4) {
        cpu_set_t* large = CPU_ALLOC(count);
        if (!large) return {};
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, large);
        const bool ok = sched_getaffinity(0, size, large) == 0;
        if (ok) AddMaskCpus(large, size, &out);
        CPU_FREE(large);
        if (ok) return out;
    }
    return {};
}

// A descriptor kept, closed with its owner, and known by its file: the
// program may close descriptors it did not open (a daemon closing them all)
// and open others that take their numbers, so a descriptor is used, and
// closed, only while it still names the file it was opened on.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {
        struct stat st;
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        } else if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_), dev_(other.dev_), ino_(other.ino_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            dev_ = other.dev_;
            ino_ = other.ino_;
            other.fd_ = -1;
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // True when there is none, or it still names its file.
    bool Intact() const {
        if (fd_ < 0) return true;
        struct stat st;
        return ::fstat(fd_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
    }
    void Reset() {
        if (fd_ >= 0 && Intact()) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Opens a regular file to keep (none when missing or not regular).
Descriptor Open(const std::string& path) {
    FileStatus status;
    int error = 0;
    return Descriptor(OpenRegularFile(path.c_str(), &status, &error));
}

// The whole file from its start, into *buffer (grown to bound + 1 once and
// kept); false when it cannot be read or holds more than bound bytes. A read
// that gives less than asked for ends the file: procfs, sysfs and the
// control groups' attribute files (and regular files) give less only at
// their end.
bool ReadKept(const Descriptor& fd, std::size_t bound, std::string* buffer, std::string_view* text) {
    if (!fd) return false;
    if (buffer->size() < bound + 1) buffer->resize(bound + 1);
    std::size_t n = 0;
    while (n <= bound) {
        const std::size_t wanted = bound + 1 - n;
        const ssize_t r = ::pread(fd.get(), &(*buffer)[n], wanted, static_cast<off_t>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        n += static_cast<std::size_t>(r);
        if (static_cast<std::size_t>(r) < wanted) break;
    }
    if (n > bound) return false;
    *text = std::string_view(buffer->data(), n);
    return true;
}

constexpr long kProcSuperMagic = 0x9FA0;

}  // namespace

std::vector<CgroupMount> ParseCgroupMounts(std::string_view mountinfo) {
    std::vector<CgroupMount> out;
    ForEachLine(mountinfo, [&out](std::string_view line) {
        const std::vector<std::string_view> f = Fields(line);
        // id parent dev root mountpoint options [optional...] - type source superoptions
        std::size_t dash = 0;
        for (std::size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        if (dash == 0 || dash + 1 >= f.size()) return;
        CgroupMount m;
        m.root = Unescape(f[3]);
        m.mountPoint = Unescape(f[4]);
        const std::string_view type = f[dash + 1];
        const std::string_view super = dash + 3 < f.size() ? f[dash + 3] : std::string_view();
        if (type == "cgroup2") {
            m.v2 = true;
        } else if (type == "cgroup") {
            m.cpu = HasOption(super, "cpu");
            m.cpuset = HasOption(super, "cpuset");
            if (!m.cpu && !m.cpuset) return;
        } else {
            return;
        }
        if (m.mountPoint.empty() || m.mountPoint[0] != '/' || m.root.empty() || m.root[0] != '/') return;
        out.push_back(std::move(m));
    });
    return out;
}

std::optional<std::string> CgroupPath(std::string_view text, const char* v1Controller) {
    std::optional<std::string> found;
    ForEachLine(text, [&](std::string_view line) {
        if (found) return;
        const std::size_t first = line.find(':');
        if (first == std::string_view::npos) return;
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) return;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (path.empty() || path[0] != '/') return;
        const bool match =
            v1Controller ? HasOption(controllers, v1Controller) : (line.substr(0, first) == "0" && controllers.empty());
        if (match) found = std::string(path);
    });
    return found;
}

bool ParseCpuMax(std::string_view text, std::optional<double>* quota) {
    const std::vector<std::string_view> f = Fields(Trim(text));
    if (f.empty() || f.size() > 2) return false;
    std::uint64_t period = 100000;
    if (f.size() == 2 && (!ParseDecimal(f[1], &period) || period == 0)) return false;
    if (f[0] == "max") {
        *quota = std::nullopt;
        return true;
    }
    std::uint64_t q = 0;
    if (!ParseDecimal(f[0], &q)) return false;
    *quota = static_cast<double>(q) / static_cast<double>(period);
    return true;
}

// The files of one folder on the way from the group to the mount point.
struct Folder {
    bool v2 = false;
    Descriptor controllers;  // v2: cgroup.controllers, to see files come and go
    std::string controllersText;
    Descriptor cpuMax;           // v2
    Descriptor cpusetEffective;  // v2: cpuset.cpus.effective; v1: cpuset.effective_cpus
    Descriptor quota, period;    // v1 cpu
    Descriptor cpus;             // v1 cpuset: cpuset.cpus
};

struct CgroupLimits::Files {
    pid_t pid = 0;
    Descriptor mountinfo;
    bool mountinfoPolls = false;  // procfs: POLLPRI on a change of the mount table
    std::string mountinfoText;    // else the text last read
    Descriptor cgroup;
    std::string cgroupText;
    Descriptor online;
    std::vector<Folder> folders;
    std::string buffer;  // the reads' buffer, kept
};

CgroupLimits::CgroupLimits(std::string root) : root_(std::move(root)) {}
CgroupLimits::~CgroupLimits() = default;

void CgroupLimits::Refresh() {
    ++rebuilds_;
    // Kept only once whole: memory that runs out midway leaves nothing half
    // found (and closes what was opened), so the next call looks again.
    files_.reset();
    auto found = std::make_unique<Files>();
    Find(*found);
    files_ = std::move(found);
}

void CgroupLimits::Find(Files& f) const {
    f.pid = ::getpid();
    f.online = Open(root_ + "/sys/devices/system/cpu/online");
    f.mountinfo = Open(root_ + "/proc/self/mountinfo");
    f.cgroup = Open(root_ + "/proc/self/cgroup");
    std::string_view text;
    if (!ReadKept(f.mountinfo, kMaxProcFile, &f.buffer, &text)) return;
    struct statfs fs;
    f.mountinfoPolls = ::fstatfs(f.mountinfo.get(), &fs) == 0 && fs.f_type == kProcSuperMagic;
    if (!f.mountinfoPolls) f.mountinfoText = std::string(text);
    const std::vector<CgroupMount> mounts = ParseCgroupMounts(text);
    if (!ReadKept(f.cgroup, kMaxProcFile, &f.buffer, &text)) return;
    f.cgroupText = std::string(text);
    for (const CgroupMount& m : mounts) {
        const auto add = [&](const char* controller) {
            const std::optional<std::string> path = CgroupPath(f.cgroupText, controller);
            if (!path) return;
            for (const std::string& folder : GroupFolders(root_, m, *path)) {
                Folder entry;
                entry.v2 = m.v2;
                if (m.v2) {
                    entry.controllers = Open(folder + "/cgroup.controllers");
                    std::string_view controllers;
                    if (ReadKept(entry.controllers, kMaxAttribute, &f.buffer, &controllers))
                        entry.controllersText = std::string(controllers);
                    entry.cpuMax = Open(folder + "/cpu.max");
                    entry.cpusetEffective = Open(folder + "/cpuset.cpus.effective");
                } else if (std::string_view(controller) == "cpu") {
                    entry.quota = Open(folder + "/cpu.cfs_quota_us");
                    entry.period = Open(folder + "/cpu.cfs_period_us");
                } else {
                    entry.cpusetEffective = Open(folder + "/cpuset.effective_cpus");
                    entry.cpus = Open(folder + "/cpuset.cpus");
                }
                f.folders.push_back(std::move(entry));
            }
        };
        if (m.v2) add(nullptr);
        if (m.cpu) add("cpu");
        if (m.cpuset) add("cpuset");
    }
}

bool CgroupLimits::Changed() {
    Files& f = *files_;
    if (::getpid() != f.pid) return true;  // a child of the process that found them
    // Without both files nothing was found: look again at every call.
    if (!f.mountinfo || !f.cgroup) return true;
    // A descriptor the program closed (and maybe reused): find them again.
    if (!f.online.Intact() || !f.mountinfo.Intact() || !f.cgroup.Intact()) return true;
    for (const Folder& folder : f.folders) {
        for (const Descriptor* d : {&folder.controllers, &folder.cpuMax, &folder.cpusetEffective, &folder.quota,
                                    &folder.period, &folder.cpus})
            if (!d->Intact()) return true;
    }
    std::string_view text;
    if (f.mountinfoPolls) {
        pollfd p{f.mountinfo.get(), POLLPRI, 0};
        if (::poll(&p, 1, 0) != 0) return true;  // the mount table changed, or the poll failed
    } else {
        if (!ReadKept(f.mountinfo, kMaxProcFile, &f.buffer, &text) || text != f.mountinfoText) return true;
    }
    if (!ReadKept(f.cgroup, kMaxProcFile, &f.buffer, &text) || text != f.cgroupText) return true;
    for (const Folder& folder : f.folders) {
        if (!folder.controllers) continue;
        if (!ReadKept(folder.controllers, kMaxAttribute, &f.buffer, &text) || text != folder.controllersText)
            return true;
    }
    return false;
}

void CgroupLimits::ReadLimits(CpuLimits* limits, bool withOnline) {
    if (!files_ || Changed()) Refresh();
    Files& f = *files_;
    bool failed = false;
    std::string_view text;
    const auto read = [&](const Descriptor& fd, std::size_t bound) {
        if (!fd) return false;
        if (ReadKept(fd, bound, &f.buffer, &text)) return true;
        failed = true;  // found again at the next call
        return false;
    };
    if (withOnline && (!read(f.online, kMaxAttribute) || !ParseCpuList(text, &limits->online))) limits->online.clear();
    std::vector<std::int32_t> cpus;
    // An empty list in v1 cpuset.cpus is a group not set up: no limit read.
    const auto cpuList = [&](const Descriptor& fd) {
        return read(fd, kMaxAttribute) && !Trim(text).empty() && ParseCpuList(text, &cpus);
    };
    for (const Folder& folder : f.folders) {
        std::optional<double> quota;
        if (folder.v2 && read(folder.cpuMax, kMaxAttribute) && ParseCpuMax(text, &quota))
            Tighten(&limits->quota, quota);
        std::uint64_t q = 0;
        std::uint64_t period = 0;
        if (read(folder.period, kMaxAttribute) && ParseDecimal(Trim(text), &period) && period != 0 &&
            read(folder.quota, kMaxAttribute) && ParseDecimal(Trim(text), &q))
            Tighten(&limits->quota, static_cast<double>(q) / static_cast<double>(period));
        if (cpuList(folder.cpusetEffective) || cpuList(folder.cpus)) Intersect(&limits->cpuset, cpus);
    }
    if (failed) files_.reset();
}

void CgroupLimits::ReadGroupLimits(CpuLimits* limits) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ReadLimits(limits, false);
}

CpuLimits CgroupLimits::ReadCpuLimits() {
    CpuLimits limits;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ReadLimits(&limits, true);
    }
    limits.affinity = root_.empty() ? Affinity() : limits.online;
    // A cpuset that holds every processor online limits nothing.
    if (limits.cpuset && !limits.online.empty()) {
        std::vector<std::int32_t> inside;
        std::set_intersection(limits.cpuset->begin(), limits.cpuset->end(), limits.online.begin(), limits.online.end(),
                              std::back_inserter(inside));
        if (inside.size() == limits.online.size()) limits.cpuset.reset();
    }
    return limits;
}

}  // namespace hostcaps::platform::linux_cgroup
