/*
 * Reads memory and CPU load figures from /proc, /sys and the control group folders, leaving a
 * field empty when its file gives no usable value. Both sources keep descriptors open between
 * calls through KeptFile, while Chains remembers the process's group folders and searches again
 * when something moved. A source's Read takes its mutex, builds the state on the first call, then
 * goes file by file, parsing one text before it fetches the next. That order matters because the
 * views the readers hand out point into one shared buffer, which the next read overwrites.
 */
#include "platform/linux/memory_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/cpu_list.h"
#include "platform/linux/group_chain.h"
#include "platform/linux/sysfs_file.h"
#include "platform/memory_text.h"

namespace hostcaps::platform {

namespace linux_memory {

namespace {

namespace text = memory_text;

constexpr std::size_t kMaxAttribute = 64 * 1024;       // a group's memory.stat, a node's meminfo
constexpr std::size_t kMaxProcFile = 4 * 1024 * 1024;  // /proc/stat of thousands of processors
constexpr long kProcSuperMagic = 0x9FA0;

// The file name in dir, at most kMaxAttribute bytes, into *buffer; empty
// when it cannot be read as a regular file or holds more.
std::optional<std::string_view> ReadAt(int dir, const char* name, std::string* buffer) {
    if (dir < 0) return std::nullopt;
    // The extra byte tells a file of exactly 65536 bytes, which is accepted, from a longer one,
    // which fills 65537 and is refused rather than parsed from a cut text.
    if (buffer->size() < kMaxAttribute + 1) buffer->resize(kMaxAttribute + 1);
    FileStatus status;
    int error = 0;
    const long n = ReadRegularFileInto(dir, name, &(*buffer)[0], kMaxAttribute + 1, &status, &error);
    if (n < 0 || static_cast<std::size_t>(n) > kMaxAttribute) return std::nullopt;
    return std::string_view(buffer->data(), static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> LimitAt(int dir, const char* name, std::string* buffer) {
    const std::optional<std::string_view> t = ReadAt(dir, name, buffer);
    if (!t) return std::nullopt;
    const text::Limit limit = text::ParseLimit(*t);
    if (limit.kind != text::Limit::kValue) return std::nullopt;  // "max", and garbage is no limit
    return limit.value;
}

std::optional<std::uint64_t> NumberAt(int dir, const char* name, std::string* buffer) {
    const std::optional<std::string_view> t = ReadAt(dir, name, buffer);
    return t ? text::Number(*t) : std::nullopt;
}

std::optional<double> PressureAt(int dir, const char* name, std::string* buffer) {
    const std::optional<std::string_view> t = ReadAt(dir, name, buffer);
    return t ? text::PressureAvg10(*t, "some") : std::nullopt;
}

// A file kept open and read again from its start at every call; opened
// anew when it was closed under us (a descriptor the program closed and
// another open took over) or a read failed.
class KeptFile {
public:
    KeptFile() = default;
    ~KeptFile() { Close(); }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // The file's first bound bytes (truncated says whether it holds more).
    std::optional<std::string_view> Read(const std::string& path, std::size_t bound, std::string* buffer,
                                         bool* truncated = nullptr) {
        // The second round is for a descriptor that passes Intact but whose read fails: it is
        // closed, the path is opened again and read once more. A second failure gives an empty
        // result.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 || !Intact()) {
                Close();
                Open(path);
            }
            if (fd_ < 0) return std::nullopt;
            if (buffer->size() < bound + 1) buffer->resize(bound + 1);
            std::size_t n = 0;
            bool failed = false;
            while (n <= bound) {
                const std::size_t wanted = bound + 1 - n;
                // pread names its own offset, so the kept descriptor is read from the start
                // without a seek, and a file position shared with a forked child does not matter.
                const ssize_t r = ::pread(fd_, &(*buffer)[n], wanted, static_cast<off_t>(n));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    failed = true;
                    break;
                }
                n += static_cast<std::size_t>(r);
                if (r == 0 || static_cast<std::size_t>(r) < wanted) break;
            }
            if (failed) {
                Close();
                continue;
            }
            // n can reach bound + 1, which proves that the file holds more. A caller that passes
            // truncated gets the first bound bytes and the flag; one that does not gets nothing,
            // so it cannot take a cut text for a whole one.
            if (truncated) *truncated = n > bound;
            if (n > bound && !truncated) return std::nullopt;
            return std::string_view(buffer->data(), std::min(n, bound));
        }
        return std::nullopt;
    }

    int fd() const { return fd_; }

private:
    void Open(const std::string& path) {
        FileStatus status;
        int error = 0;
        fd_ = OpenRegularFile(path.c_str(), &status, &error);
        struct stat st;
        // Device and inode number identify the opened file for Intact. Without them the file
        // cannot be kept, and it is closed directly here: Close would compare it with the identity
        // of an earlier file and could leave the descriptor open.
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        } else if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool Intact() const {
        struct stat st;
        return ::fstat(fd_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
    }
    // A descriptor that is no longer intact is forgotten, not closed, since its number may by now
    // belong to another part of the program.
    void Close() {
        if (fd_ >= 0 && Intact()) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// The group chains of the controllers asked for, found again when the
// process moved (its /proc/self/cgroup changed), the mount table changed,
// after a fork, or when a folder kept was closed under us.
class Chains {
public:
    Chains(std::string root, std::vector<const char*> controllers)
        : root_(std::move(root)), controllers_(std::move(controllers)) {}

    // The chains, in the order of the controllers.
    const std::vector<linux_cgroup::GroupChain>& Get(std::string* buffer) {
        if (Changed(buffer)) Find(buffer);
        return chains_;
    }

private:
    bool Changed(std::string* buffer) {
        if (!found_ || ::getpid() != pid_) return true;
        for (const linux_cgroup::GroupChain& chain : chains_)
            for (const auto& folder : chain.folders)
                if (!folder->Intact()) return true;
        const std::optional<std::string_view> cgroup = cgroup_.Read(root_ + "/proc/self/cgroup", kMaxAttribute, buffer);
        if (!cgroup || *cgroup != cgroupText_) return true;
        if (mountinfoPolls_) {
            // The zero timeout makes poll return at once. On procfs it reports POLLPRI when the
            // mount table differs from the state this descriptor last saw, which spares reading
            // and comparing the whole text.
            pollfd p{mountinfo_.fd(), POLLPRI, 0};
            return ::poll(&p, 1, 0) != 0;  // the mount table changed, or the poll failed
        }
        const std::optional<std::string_view> mounts =
            mountinfo_.Read(root_ + "/proc/self/mountinfo", kMaxProcFile, buffer);
        return !mounts || *mounts != mountinfoText_;
    }

    void Find(std::string* buffer) {
        found_ = true;
        pid_ = ::getpid();
        chains_.clear();
        // There is one entry per controller even when the search below gives up, so the sources
        // can index the result without checking its size; an entry left at its default has no
        // folders.
        chains_.resize(controllers_.size());
        const std::optional<std::string_view> cgroup = cgroup_.Read(root_ + "/proc/self/cgroup", kMaxAttribute, buffer);
        // Copied out of the shared buffer, because reading mountinfo next overwrites it.
        cgroupText_ = cgroup ? std::string(*cgroup) : std::string();
        const std::optional<std::string_view> mounts =
            mountinfo_.Read(root_ + "/proc/self/mountinfo", kMaxProcFile, buffer);
        if (!cgroup || !mounts) {
            found_ = false;  // looked for again at the next call
            return;
        }
        mountinfoText_ = std::string(*mounts);
        struct statfs fs;
        // A regular file outside procfs, as in a fake tree, gives no such signal through poll and
        // would look unchanged for good, so Changed then compares its text instead.
        mountinfoPolls_ = ::fstatfs(mountinfo_.fd(), &fs) == 0 && fs.f_type == kProcSuperMagic;
        if (mountinfoPolls_) {
            pollfd p{mountinfo_.fd(), POLLPRI, 0};
            (void)::poll(&p, 1, 0);  // takes in the present state of the mount table
        }
        for (std::size_t i = 0; i < controllers_.size(); ++i)
            chains_[i] = linux_cgroup::FindGroupChain(mountinfoText_, cgroupText_, root_, controllers_[i]);
    }

    std::string root_;
    std::vector<const char*> controllers_;
    bool found_ = false;
    pid_t pid_ = 0;
    KeptFile cgroup_, mountinfo_;
    std::string cgroupText_, mountinfoText_;
    bool mountinfoPolls_ = false;
    std::vector<linux_cgroup::GroupChain> chains_;
};

// CLOCK_BOOTTIME goes on counting while the machine is suspended, unlike CLOCK_MONOTONIC. The -1
// of a failed call is dropped by the caller, which accepts positive values only.
std::int64_t SinceBootNs() {
    timespec ts;
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return -1;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

GroupMemoryReading ReadGroupMemory(int dir, bool v2, std::string* buffer) {
    GroupMemoryReading g;
    g.v2 = v2;
    if (v2) {
        g.limit = LimitAt(dir, "memory.max", buffer);
        g.high = LimitAt(dir, "memory.high", buffer);
        g.swapMax = LimitAt(dir, "memory.swap.max", buffer);
        g.current = NumberAt(dir, "memory.current", buffer);
        if (const std::optional<std::string_view> stat = ReadAt(dir, "memory.stat", buffer))
            g.inactiveFile = text::StatValue(*stat, "inactive_file");
        g.pressure = PressureAt(dir, "memory.pressure", buffer);
    } else {
        g.limit = LimitAt(dir, "memory.limit_in_bytes", buffer);
        g.current = NumberAt(dir, "memory.usage_in_bytes", buffer);
        if (const std::optional<std::string_view> stat = ReadAt(dir, "memory.stat", buffer)) {
            // In v1 the total_ entry also counts the groups below this one, as the v2
            // inactive_file does by itself.
            g.inactiveFile = text::StatValue(*stat, "total_inactive_file");
            g.hierarchicalLimit = text::StatValue(*stat, "hierarchical_memory_limit");
        }
    }
    return g;
}

// With cpuacct set, cpuacct.usage alone is read and v2 is ignored. Otherwise usageNs is filled for
// v2 only, since a v1 cpu folder leaves the used time to the cpuacct controller.
GroupCpuReading ReadGroupCpu(int dir, bool v2, bool cpuacct, std::string* buffer) {
    GroupCpuReading g;
    if (cpuacct) {
        g.usageNs = NumberAt(dir, "cpuacct.usage", buffer);
        return g;
    }
    if (v2) {
        if (const std::optional<std::string_view> max = ReadAt(dir, "cpu.max", buffer)) {
            // The file holds quota and period in microseconds: "150000 100000" gives 1.5
            // processors. In "max 100000" the first word is no decimal number, so quota stays
            // empty, meaning no limit. The newline is cut off first because the period is taken up
            // to the end of the text.
            std::string_view t = *max;
            while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
            const std::size_t space = t.find(' ');
            std::uint64_t quota = 0;
            std::uint64_t period = 0;
            if (space != std::string_view::npos && ParseDecimal(t.substr(0, space), &quota) &&
                ParseDecimal(t.substr(space + 1), &period) && period != 0)
                g.quota = static_cast<double>(quota) / static_cast<double>(period);
        }
        g.pressure = PressureAt(dir, "cpu.pressure", buffer);
    } else {
        const std::optional<std::uint64_t> quota = NumberAt(dir, "cpu.cfs_quota_us", buffer);  // -1: none
        const std::optional<std::uint64_t> period = NumberAt(dir, "cpu.cfs_period_us", buffer);
        // 50000 over 100000 gives half a processor; a period of zero is refused because it is the
        // divisor.
        if (quota && period && *period != 0) g.quota = static_cast<double>(*quota) / static_cast<double>(*period);
    }
    if (const std::optional<std::string_view> stat = ReadAt(dir, "cpu.stat", buffer)) {
        if (v2) {
            const std::optional<std::uint64_t> usec = text::StatValue(*stat, "usage_usec");
            // Microseconds become nanoseconds, 2500 to 2500000. A value whose product would not
            // fit in 64 bits is left out instead of wrapping round.
            if (usec && *usec <= UINT64_MAX / 1000) g.usageNs = *usec * 1000;
        }
        g.periods = text::StatValue(*stat, "nr_periods");
        g.throttled = text::StatValue(*stat, "nr_throttled");
    }
    return g;
}

// The memory source.

struct LinuxMemorySource::State {
    explicit State(const std::string& root) : chains(root, {"memory"}) {}
    Chains chains;
    KeptFile meminfo, pressure, thp, nodesOnline;
    // Keyed by full path. The map builds a KeptFile in place on first use and does not move it
    // afterwards, as a type that cannot be copied or moved needs.
    std::map<std::string, KeptFile> nodeFiles;
    bool hugePagesListed = false;
    std::vector<std::pair<std::uint64_t, std::string>> hugePageFolders;  // size, path
    std::map<std::string, KeptFile> hugePageFiles;
    std::string buffer;
};

LinuxMemorySource::LinuxMemorySource(std::string root) : root_(std::move(root)) {}
// Defined here, where State is complete, because the unique_ptr has to delete it and the header
// merely declares it.
LinuxMemorySource::~LinuxMemorySource() = default;

MemoryReading LinuxMemorySource::Read() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!state_) state_ = std::make_unique<State>(root_);
    State& s = *state_;
    std::string& buffer = s.buffer;
    MemoryReading r;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) r.pageSize = static_cast<std::uint64_t>(page);

    if (const auto t = s.meminfo.Read(root_ + "/proc/meminfo", kMaxAttribute, &buffer)) {
        const text::Meminfo m = text::ParseMeminfo(*t);
        r.total = m.total;
        r.available = m.available;
        r.swapTotal = m.swapTotal;
        r.swapFree = m.swapFree;
    }
    if (const auto t = s.pressure.Read(root_ + "/proc/pressure/memory", kMaxAttribute, &buffer))
        r.pressure = text::PressureAvg10(*t, "some");

    // The groups: every limit, and what is used where it matters (the
    // process's own group and the one with the least limit).
    const linux_cgroup::GroupChain& chain = s.chains.Get(&buffer)[0];
    for (const auto& folder : chain.folders) r.groups.push_back(ReadGroupMemory(folder->fd(), chain.v2, &buffer));

    // The kernel puts brackets round the mode in force: "always [madvise] never" gives "madvise".
    // It is copied into a string because the next read overwrites the text.
    if (const auto t = s.thp.Read(root_ + "/sys/kernel/mm/transparent_hugepage/enabled", kMaxAttribute, &buffer))
        if (const auto mode = text::BracketedMode(*t)) r.transparentHugePages = std::string(*mode);

    // The folders, one per page size, are listed once and kept; later calls read just the counts
    // in them.
    if (!s.hugePagesListed) {
        s.hugePagesListed = true;
        const std::string base = root_ + "/sys/kernel/mm/hugepages";
        if (DIR* d = ::opendir(base.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (const auto size = text::HugePageSize(e->d_name))
                    s.hugePageFolders.emplace_back(*size, base + "/" + e->d_name);
            ::closedir(d);
        }
        std::sort(s.hugePageFolders.begin(), s.hugePageFolders.end());
    }
    for (const auto& [size, path] : s.hugePageFolders) {
        HugePageReading h;
        h.size = size;
        if (const auto t = s.hugePageFiles[path + "/nr_hugepages"].Read(path + "/nr_hugepages", kMaxAttribute, &buffer))
            h.total = text::Number(*t);
        if (const auto t =
                s.hugePageFiles[path + "/free_hugepages"].Read(path + "/free_hugepages", kMaxAttribute, &buffer))
            h.free = text::Number(*t);
        // Added even when a count could not be read, so the page size is still reported with that
        // field empty.
        r.hugePages.push_back(h);
    }

    std::vector<std::int32_t> nodes;
    const std::string nodeBase = root_ + "/sys/devices/system/node";
    // "0-1,3" gives the nodes 0, 1 and 3. The numbers can have gaps, so the folder names below are
    // built from the number and not from the position in the list.
    if (const auto t = s.nodesOnline.Read(nodeBase + "/online", kMaxAttribute, &buffer))
        if (!ParseCpuList(*t, &nodes)) nodes.clear();
    for (const std::int32_t node : nodes) {
        NumaNodeReading n;
        n.node = node;
        const std::string folder = nodeBase + "/node" + std::to_string(node);
        const auto read = [&](const char* name) {
            const std::string path = folder + "/" + name;
            return s.nodeFiles[path].Read(path, kMaxAttribute, &buffer);
        };
        if (const auto t = read("meminfo")) {
            const text::NodeMeminfo m = text::ParseNodeMeminfo(*t, node);
            n.total = m.total;
            n.free = m.free;
        }
        if (const auto t = read("cpulist"))
            if (!ParseCpuList(*t, &n.cpus)) n.cpus.clear();
        if (const auto t = read("distance"))
            if (!text::ParseDistances(*t, &n.distances)) n.distances.clear();
        r.nodes.push_back(std::move(n));
    }
    return r;
}

// The load source.

struct LinuxLoadSource::State {
    // The order fixes the indexes used in Read: 0 is cpu, 1 is cpuacct.
    explicit State(const std::string& root) : chains(root, {"cpu", "cpuacct"}) {}
    Chains chains;
    KeptFile stat, loadavg, pressure;
    std::string buffer;
};

LinuxLoadSource::LinuxLoadSource(std::string root) : root_(std::move(root)) {}
LinuxLoadSource::~LinuxLoadSource() = default;

namespace {

// Waiting for I/O counts as idle and stolen time as busy: user 100, system 50, softirq 3 and steal
// 7 give busy 160, and idle 800 with iowait 40 gives 840. steal is also reported by itself when
// the line had it, so that zero and unknown stay apart.
CpuTimesReading Times(const text::CpuTimes& t) {
    CpuTimesReading r;
    r.busy = t.user + t.nice + t.system + t.irq + t.softirq + t.steal;
    r.idle = t.idle + t.iowait;
    if (t.hasSteal) r.steal = t.steal;
    return r;
}

}  // namespace

LoadReading LinuxLoadSource::Read() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!state_) state_ = std::make_unique<State>(root_);
    State& s = *state_;
    std::string& buffer = s.buffer;
    LoadReading r;
    bool truncated = false;
    if (auto t = s.stat.Read(root_ + "/proc/stat", kMaxProcFile, &buffer, &truncated)) {
        // Cut short: the last line may be partial, and is left out.
        if (truncated) t = t->substr(0, t->rfind('\n') == std::string_view::npos ? 0 : t->rfind('\n') + 1);
        text::CpuTimes total;
        std::vector<text::CpuTimes> perCpu;
        if (text::ParseProcStat(*t, &total, &perCpu)) {
            r.total = Times(total);
            // The processor numbers are not carried into r.perCpu, where position alone counts:
            // lines for cpu0, cpu2 and cpu3 become entries 0, 1 and 2.
            std::sort(perCpu.begin(), perCpu.end(),
                      [](const text::CpuTimes& a, const text::CpuTimes& b) { return a.cpu < b.cpu; });
            for (const text::CpuTimes& c : perCpu) r.perCpu.push_back(Times(c));
        }
    }
    if (const auto t = s.loadavg.Read(root_ + "/proc/loadavg", kMaxAttribute, &buffer))
        r.loadAverage = text::ParseLoadAverage(*t);
    // With a root set, the files come from another tree while the clock would still be the running
    // machine's, so the field stays empty then.
    if (root_.empty()) {
        const std::int64_t boot = SinceBootNs();
        if (boot > 0) r.sinceBootNs = boot;
    }

    const std::vector<linux_cgroup::GroupChain>& chains = s.chains.Get(&buffer);
    const linux_cgroup::GroupChain& cpu = chains[0];
    const linux_cgroup::GroupChain& cpuacct = chains[1];
    std::optional<double> tightest;
    bool first = true;
    for (const auto& folder : cpu.folders) {
        const GroupCpuReading g = ReadGroupCpu(folder->fd(), cpu.v2, false, &buffer);
        // The first folder is the process's own group. Its usage and pressure are final for this
        // chain, while its throttling counters stand unless a group further up has a smaller quota
        // or is the first with one.
        if (first) {
            if (cpu.v2) r.groupUsageNs = g.usageNs;
            r.pressure = g.pressure;
            r.periods = g.periods;
            r.throttled = g.throttled;
        }
        // The counters of the group with the least quota replace those taken so far. With quotas
        // of 4, 2 and 2 on the way up, the second group's are reported: the strict comparison
        // keeps the nearer group on a tie.
        if (g.quota && (!tightest || *g.quota < *tightest)) {
            tightest = g.quota;
            r.periods = g.periods;
            r.throttled = g.throttled;
        }
        first = false;
    }
    // In v1 the used time comes from the cpuacct controller, which can be mounted apart from cpu
    // and so has a chain of its own.
    if (!cpuacct.v2 && !cpuacct.folders.empty())
        r.groupUsageNs = ReadGroupCpu(cpuacct.folders[0]->fd(), false, true, &buffer).usageNs;
    // A v1 group yields no pressure, and a v2 file may be unreadable; the figure is then the whole
    // machine's, not the group's.
    if (!r.pressure)
        if (const auto t = s.pressure.Read(root_ + "/proc/pressure/cpu", kMaxAttribute, &buffer))
            r.pressure = text::PressureAvg10(*t, "some");
    return r;
}

// The negated test makes NaN return as well. 1.25 becomes 1 s and 250000000 ns. When a signal
// interrupts the sleep, nanosleep writes the time left back to ts and the loop sleeps the rest.
// The mutex is not taken, so another thread can call Read meanwhile.
void LinuxLoadSource::Wait(double seconds) {
    if (!(seconds > 0)) return;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

}  // namespace linux_memory

// Built on the first call, which C++ makes thread-safe, and shared by later callers; its files are
// opened by the first Read, not here.
MemorySource& NativeMemorySource() {
    static linux_memory::LinuxMemorySource source;
    return source;
}

LoadSource& NativeLoadSource() {
    static linux_memory::LinuxLoadSource source;
    return source;
}

}  // namespace hostcaps::platform
