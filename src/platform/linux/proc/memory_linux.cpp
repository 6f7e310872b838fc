/*
 * Gathers memory and processor-load readings from procfs, sysfs and the control groups' files,
 * keeping the files open between calls so that a repeated reading costs little more than the
 * reads. KeptFiles finds the group chains through a discovery that sources can share, and
 * FileCache keeps files by path alone; the two sources parse what these return into plain
 * readings. The text a read returns lies in a buffer that the next read through the same object
 * overwrites, so it has to be parsed or copied first. KeptFiles::Update() must run before its
 * files are read, as it sets up what the reads use. Each source builds its state at its first
 * Read() and works under the discovery's mutex.
 */
#include "platform/linux/proc/memory_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "platform/cpu_list.h"
#include "platform/memory_text.h"
#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace linux_memory {

namespace {

namespace text = memory_text;

constexpr std::size_t kMaxAttribute = 64 * 1024;       // a group's memory.stat, a node's meminfo
constexpr std::size_t kMaxProcFile = 4 * 1024 * 1024;  // /proc/stat of thousands of processors
constexpr std::size_t kFirstBuffer = 16 * 1024;        // grown for a larger file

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
        // The second round is for a descriptor whose read failed: it is closed and the path opened
        // once more. A file that cannot be opened ends the call at once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 || !Intact()) {
                Close();
                Open(path);
            }
            if (fd_ < 0) return std::nullopt;
            // The buffer grows as the file needs, up to bound + 1 bytes (one
            // more than may be read tells a longer file). A read that gives
            // less than asked for ends the file: procfs, sysfs and the
            // control groups' files (and regular files) give less only at
            // their end.
            const std::size_t limit = bound + 1;
            std::size_t n = 0;
            bool failed = false;
            while (n < limit) {
                // With a bound of 64 KiB and an empty buffer the sizes are 16384, 32768, 65536 and
                // then 65537, the limit. The buffer is never shrunk, so later reads seldom
                // allocate.
                if (n == buffer->size()) buffer->resize(std::min(limit, std::max(kFirstBuffer, n * 2)));
                // The buffer may be larger than this file's limit, left so by a longer file; the
                // read still stops at the limit.
                const std::size_t wanted = std::min(buffer->size(), limit) - n;
                const ssize_t r = ::pread(fd_, &(*buffer)[n], wanted, static_cast<off_t>(n));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    failed = true;
                    break;
                }
                n += static_cast<std::size_t>(r);
                // The end of the file, where r is 0, leaves the loop here as well.
                if (static_cast<std::size_t>(r) < wanted) break;
            }
            if (failed) {
                Close();
                continue;
            }
            if (truncated) *truncated = n > bound;
            // A caller that passes no truncated gets nothing for a file that is too long, rather
            // than a part it could take for the whole.
            if (n > bound && !truncated) return std::nullopt;
            return std::string_view(buffer->data(), std::min(n, bound));
        }
        return std::nullopt;
    }

    int fd() const { return fd_; }

private:
    // Remembers the device and inode of what was opened, by which Intact() and Close() recognize
    // the descriptor later. If they cannot be had, the descriptor is given up at once, as nothing
    // could tell afterwards whether it is still ours.
    void Open(const std::string& path) {
        FileStatus status;
        int error = 0;
        fd_ = OpenRegularFile(path.c_str(), &status, &error);
        struct stat st;
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        } else if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Still the file it was opened on, and still there: a file removed (a
    // group's, when the group went away; one replaced by another) is
    // opened again by its path.
    bool Intact() const {
        struct stat st;
        return ::fstat(fd_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_ && st.st_nlink > 0;
    }
    // Closes the descriptor only while it still refers to the file opened here; if the number now
    // belongs to another open, closing it would take that file from its owner. The link count is
    // not asked for, unlike in Intact(): a removed file is still ours to close.
    void Close() {
        struct stat st;
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::close(fd_);
        fd_ = -1;
    }

    // -1 when nothing is open; dev_ and ino_ mean something only otherwise.
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Nanoseconds since boot, time spent suspended included; -1 when the clock cannot be read, which
// the caller drops by taking only positive values.
std::int64_t SinceBootNs() {
    timespec ts;
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return -1;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A missing file, "max" and text that is no limit all come out the same, as no value, so callers
// need only one test.
std::optional<std::uint64_t> LimitOf(const std::optional<std::string_view>& t) {
    if (!t) return std::nullopt;
    const text::Limit limit = text::ParseLimit(*t);
    if (limit.kind != text::Limit::kValue) return std::nullopt;  // "max", and garbage is no limit
    return limit.value;
}

std::optional<std::uint64_t> NumberOf(const std::optional<std::string_view>& t) {
    return t ? text::Number(*t) : std::nullopt;
}

std::optional<double> PressureOf(const std::optional<std::string_view>& t) {
    return t ? text::PressureAvg10(*t, "some") : std::nullopt;
}

}  // namespace

// One buffer serves all the files, hence a view from Read() lasts only until the next Read().
struct FileCache::Files {
    std::unordered_map<std::string, KeptFile> kept;
    std::string buffer;
};

FileCache::FileCache() : files_(std::make_unique<Files>()) {}
FileCache::~FileCache() = default;

std::optional<std::string_view> FileCache::Read(const std::string& path, std::size_t bound, bool* truncated) {
    // The first use of a path creates its entry in place, as a KeptFile cannot be copied. A path
    // that did not open keeps its entry and is tried again at each call, unlike in
    // KeptFiles::Read().
    return files_->kept[path].Read(path, bound, &files_->buffer, truncated);
}

// Closes the files but keeps the buffer's memory for the next reads.
void FileCache::Clear() { files_->kept.clear(); }

// What one finding of the groups yields. It is replaced as a whole, so that no descriptor of an
// earlier finding is used with the new chains.
struct KeptFiles::Kept {
    std::unordered_map<std::string, linux_cgroup::Descriptor> files;  // opened when first read
    // v2: each folder's cgroup.controllers as read at the finding.
    std::vector<std::pair<linux_cgroup::Descriptor, std::string>> controllers;
    std::string buffer;
};

// chains_ takes its size from the member controllers_, so controllers_ has to be declared before
// it. Chain number i belongs to the i-th controller named here.
KeptFiles::KeptFiles(linux_cgroup::CgroupDiscovery* discovery, std::vector<const char*> controllers)
    : discovery_(discovery), controllers_(std::move(controllers)), chains_(controllers_.size()) {}
KeptFiles::~KeptFiles() = default;

// Whether a v2 group on the chains has gained or lost a controller since the finding. A file that
// cannot be read counts as changed, so the groups are then found anew at each Update() until it
// can be read.
bool KeptFiles::ControllersChanged() {
    std::string_view t;
    for (const auto& [fd, text] : kept_->controllers)
        if (linux_cgroup::ReadWhole(fd, kMaxAttribute, &kept_->buffer, &t) != linux_cgroup::ReadStatus::kRead ||
            t != text)
            return true;
    return false;
}

// Brings chains and descriptors up to date, cheaply when nothing changed: with the same generation
// and the same controllers everything is kept. The first call always reaches Find(), because kept_
// is still null.
void KeptFiles::Update() {
    discovery_->Refresh();
    // Another reader's Refresh() may have found the hierarchies anew.
    if (kept_ && discovery_->Generation() == generation_) {
        if (!ControllersChanged()) return;
        // Refresh() saw no change above although the controllers differ, so the discovery is told
        // to start over before the chains are asked for again.
        discovery_->Invalidate();
        discovery_->Refresh();
    }
    Find();
}

// Takes one chain for each controller and notes the controller lists of its v2 folders for
// ControllersChanged(). kept_ is set only at the end: should something throw on the way, it stays
// null and the next Update() begins again.
void KeptFiles::Find() {
    kept_.reset();  // the old descriptors first
    auto kept = std::make_unique<Kept>();
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
        std::vector<linux_cgroup::GroupChain> found = discovery_->Chains(controllers_[i]);
        // The second try names no controller. When that finds nothing either, the chain is empty
        // and the readers below simply get no folders.
        if (found.empty()) found = discovery_->Chains(nullptr);
        chains_[i] = found.empty() ? linux_cgroup::GroupChain{} : std::move(found.front());
        const linux_cgroup::GroupChain& chain = chains_[i];
        if (!chain.v2) continue;
        for (std::size_t f = 0; f < chain.folders.size(); ++f) {
            if (chain.topIsHierarchyRoot && f + 1 == chain.folders.size()) break;  // changes only with the mounts
            linux_cgroup::Descriptor fd = discovery_->Keep(chain.folders[f] + "/cgroup.controllers");
            std::string_view t;
            std::string text;
            if (linux_cgroup::ReadWhole(fd, kMaxAttribute, &kept->buffer, &t) == linux_cgroup::ReadStatus::kRead)
                text = std::string(t);
            kept->controllers.emplace_back(std::move(fd), std::move(text));
        }
    }
    // Stored with the descriptors, so that Update() can tell when another user of the discovery
    // has moved it on.
    generation_ = discovery_->Generation();
    kept_ = std::move(kept);
}

// Opens a path at its first use and remembers the outcome, even that it is absent, so a file the
// kernel does not offer costs one attempt per finding and not one per call. The view is good until
// the next Read() or Update().
std::optional<std::string_view> KeptFiles::Read(const std::string& path) {
    auto at = kept_->files.find(path);
    if (at == kept_->files.end()) at = kept_->files.emplace(path, discovery_->Keep(path)).first;
    if (!at->second) return std::nullopt;  // absent: looked for again when the groups are found anew
    std::string_view t;
    const linux_cgroup::ReadStatus status = linux_cgroup::ReadWhole(at->second, kMaxAttribute, &kept_->buffer, &t);
    if (status == linux_cgroup::ReadStatus::kRead) return t;
    if (status == linux_cgroup::ReadStatus::kFailed) discovery_->Invalidate();  // found anew at the next call
    return std::nullopt;
}

// Reads a chain's memory figures in two passes, from the process's own group (index 0) upward. The
// first reads each folder's limits and finds the smallest; the second reads usage and pressure
// only where they matter, which saves most reads on a deep chain. With v2 limits of none, 4 GiB
// and 2 GiB, least becomes 2: folder 0 then gives its pressure, folder 2 its usage, folder 1
// nothing more.
std::vector<GroupMemoryReading> ReadMemoryChain(const linux_cgroup::GroupChain& chain, KeptFiles* files) {
    const std::vector<std::string>& folders = chain.folders;
    const bool v2 = chain.v2;
    std::vector<GroupMemoryReading> groups;
    std::size_t least = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        GroupMemoryReading g;
        g.v2 = v2;
        if (v2) {
            g.limit = LimitOf(files->Read(folder + "/memory.max"));
            g.high = LimitOf(files->Read(folder + "/memory.high"));
            g.swapMax = LimitOf(files->Read(folder + "/memory.swap.max"));
        } else if (!(chain.topIsHierarchyRoot && i + 1 == folders.size())) {
            g.limit = LimitOf(files->Read(folder + "/memory.limit_in_bytes"));
        }
        groups.push_back(g);
        // g is already in groups, so groups[least] exists even in the first round. The comparison
        // is strict: of equal limits the one nearest the process is kept.
        if (g.limit && (!groups[least].limit || *g.limit < *groups[least].limit)) least = groups.size() - 1;
    }
    // Without a limit, what is used decides nothing. v1's value for no
    // limit (the largest signed number rounded down to a page) or above is
    // none.
    const long page = ::sysconf(_SC_PAGESIZE);
    // With pages of 4096 bytes this is 9223372036854771712, that is INT64_MAX less 4095.
    const std::uint64_t v1None = page > 0 ? static_cast<std::uint64_t>(INT64_MAX) / static_cast<std::uint64_t>(page) *
                                                static_cast<std::uint64_t>(page)
                                          : static_cast<std::uint64_t>(INT64_MAX);
    const bool limited = !groups.empty() && groups[least].limit && (v2 || *groups[least].limit < v1None);
    // v1: a chain short of the hierarchy's root may sit below a limit out
    // of sight, which the process's group's hierarchical_memory_limit shows.
    const bool limitAbove = !v2 && !chain.topIsHierarchyRoot;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // The other groups keep only the limits read above.
        if (i != 0 && i != least) continue;
        GroupMemoryReading& g = groups[i];
        const std::string& folder = folders[i];
        // Either this group's limit is the one that binds, or this is the process's own group and
        // its memory.stat is needed for a limit further up.
        const bool used = (i == least && limited) || (i == 0 && limitAbove);
        if (v2) {
            if (used) {
                g.current = NumberOf(files->Read(folder + "/memory.current"));
                if (const auto stat = files->Read(folder + "/memory.stat"))
                    g.inactiveFile = text::StatValue(*stat, "inactive_file");
            }
            if (i == 0) g.pressure = PressureOf(files->Read(folder + "/memory.pressure"));
        } else if (used) {
            g.current = NumberOf(files->Read(folder + "/memory.usage_in_bytes"));
            if (const auto stat = files->Read(folder + "/memory.stat")) {
                // In v1 the plain inactive_file counts the group alone; the total_ figure takes in
                // its descendants, as inactive_file does in v2.
                g.inactiveFile = text::StatValue(*stat, "total_inactive_file");
                if (i == 0) g.hierarchicalLimit = text::StatValue(*stat, "hierarchical_memory_limit");
            }
        }
    }
    return groups;
}

// Gives the tightest quota on the chain, in processors, together with the usage of the process's
// own group. Periods and throttling come from the group that sets the quota, since that is where
// the quota is enforced. cpuacct matters only for v1, where usage has a hierarchy of its own.
GroupCpuReading ReadCpuChains(const std::vector<std::string>& cpu, bool v2, const std::vector<std::string>& cpuacct,
                              KeptFiles* files) {
    GroupCpuReading r;
    // Stays 0 when no folder has a quota; the periods are then those of the process's own group.
    std::size_t setter = 0;  // the folder whose quota holds
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        std::optional<double> quota;
        if (v2) {
            if (auto max = files->Read(cpu[i] + "/cpu.max")) {
                // The file holds quota and period: "150000 100000\n" is 1.5 processors. In "max
                // 100000" the first word is not a number, so no quota results.
                std::string_view t = *max;
                while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
                const std::size_t space = t.find(' ');
                std::uint64_t q = 0;
                std::uint64_t period = 0;
                if (space != std::string_view::npos && ParseDecimal(t.substr(0, space), &q) &&
                    ParseDecimal(t.substr(space + 1), &period) && period != 0)
                    quota = static_cast<double>(q) / static_cast<double>(period);
            }
        } else {
            const std::optional<std::uint64_t> q = NumberOf(files->Read(cpu[i] + "/cpu.cfs_quota_us"));  // -1: none
            // A quota of 50000 with a period of 100000 is half a processor. Without a quota the
            // period is not read at all.
            if (q) {
                const std::optional<std::uint64_t> period = NumberOf(files->Read(cpu[i] + "/cpu.cfs_period_us"));
                if (period && *period != 0) quota = static_cast<double>(*q) / static_cast<double>(*period);
            }
        }
        // As with the memory limits, equal quotas leave the nearer group as the setter.
        if (quota && (!r.quota || *quota < *r.quota)) {
            r.quota = quota;
            setter = i;
        }
    }
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        if (i != 0 && i != setter) continue;
        if (const auto stat = files->Read(cpu[i] + "/cpu.stat")) {
            if (i == 0 && v2) {
                const std::optional<std::uint64_t> usec = text::StatValue(*stat, "usage_usec");
                // The kernel counts microseconds here. A count that would overflow as nanoseconds
                // is left unknown instead of wrapping round.
                if (usec && *usec <= UINT64_MAX / 1000) r.usageNs = *usec * 1000;
            }
            if (i == setter) {
                r.periods = text::StatValue(*stat, "nr_periods");
                r.throttled = text::StatValue(*stat, "nr_throttled");
            }
        }
        if (i == 0 && v2) r.pressure = PressureOf(files->Read(cpu[i] + "/cpu.pressure"));
    }
    // This file is in nanoseconds already, so there is nothing to convert.
    if (!v2 && !cpuacct.empty()) r.usageNs = NumberOf(files->Read(cpuacct[0] + "/cpuacct.usage"));
    return r;
}

// The memory source.

struct LinuxMemorySource::State {
    // nodesOnlinePath is built from the member nodeBase, which must therefore stay declared before
    // it. An empty root gives the machine's own paths.
    State(linux_cgroup::CgroupDiscovery* discovery, const std::string& root)
        : files(discovery, {"memory"}),
          meminfoPath(root + "/proc/meminfo"),
          pressurePath(root + "/proc/pressure/memory"),
          transparentPath(root + "/sys/kernel/mm/transparent_hugepage/enabled"),
          nodeBase(root + "/sys/devices/system/node"),
          nodesOnlinePath(nodeBase + "/online") {}
    KeptFiles files;  // the groups' and the system's
    // The system's files, by path (made once).
    const std::string meminfoPath, pressurePath, transparentPath, nodeBase, nodesOnlinePath;
    // Kept apart from the list itself, because a list that is empty may also mean that the machine
    // has no such sizes.
    bool hugePagesListed = false;
    std::vector<std::pair<std::uint64_t, std::string>> hugePageFolders;  // size, path
    // A node's distances change only when nodes come or go (a node added
    // adds a column to every one): kept while the nodes online and the
    // files are the same.
    std::vector<std::int32_t> nodes;
    std::uint64_t nodesGeneration = 0;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> distances;
};

LinuxMemorySource::LinuxMemorySource(std::string root)
    : LinuxMemorySource(std::make_shared<linux_cgroup::SharedDiscovery>(std::move(root))) {}
// root_ is read through the member shared_, the parameter having been moved from, so shared_ must
// be declared first.
LinuxMemorySource::LinuxMemorySource(std::shared_ptr<linux_cgroup::SharedDiscovery> shared)
    : shared_(std::move(shared)), root_(shared_->discovery.Root()) {}
// The state holds descriptors obtained from the shared discovery, so it goes while the mutex is
// held. Left to the members' own destruction, it would go after the lock was released.
LinuxMemorySource::~LinuxMemorySource() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    state_.reset();
}

// Takes one memory reading. A figure whose file is missing or does not parse stays unknown and
// does not stop the others.
MemoryReading LinuxMemorySource::Read() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!state_) state_ = std::make_unique<State>(&shared_->discovery, root_);
    State& s = *state_;
    MemoryReading r;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) r.pageSize = static_cast<std::uint64_t>(page);
    // Has to come before any read: it creates or renews the descriptors that s.files.Read() works
    // on.
    s.files.Update();

    // Kept for the whole call, as the huge pages and a single node below reuse its figures. If the
    // file cannot be read, its fields stay unset and those parts turn to their own files.
    text::Meminfo meminfo;
    if (const auto t = s.files.Read(s.meminfoPath)) {
        meminfo = text::ParseMeminfo(*t);
        r.total = meminfo.total;
        r.available = meminfo.available;
        r.swapTotal = meminfo.swapTotal;
        r.swapFree = meminfo.swapFree;
    }

    const linux_cgroup::GroupChain& chain = s.files.Chain(0);
    r.groups = ReadMemoryChain(chain, &s.files);
    r.groupsComplete = s.files.Complete();
    // The system's pressure stands in where the group gives none.
    if (r.groups.empty() || !r.groups.front().pressure)
        if (const auto t = s.files.Read(s.pressurePath)) r.pressure = text::PressureAvg10(*t, "some");

    if (const auto t = s.files.Read(s.transparentPath))
        if (const auto mode = text::BracketedMode(*t)) r.transparentHugePages = std::string(*mode);

    if (!s.hugePagesListed) {  // the sizes are set at boot
        // Set before the folder is opened, so that a folder that cannot be opened is not tried
        // again at every call.
        s.hugePagesListed = true;
        const std::string base = root_ + "/sys/kernel/mm/hugepages";
        if (DIR* d = ::opendir(base.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (const auto size = text::HugePageSize(e->d_name))
                    s.hugePageFolders.emplace_back(*size, base + "/" + e->d_name);
            ::closedir(d);
        }
        // readdir() gives no fixed order; sorting makes the readings run from the smallest size
        // up.
        std::sort(s.hugePageFolders.begin(), s.hugePageFolders.end());
    }
    // Hugetlb counts the pools of every size: when the default size's pool
    // is all of it, every other size has none (and so none free).
    const bool onlyDefault = meminfo.hugetlb && meminfo.hugePageSize && meminfo.hugePagesTotal &&
                             *meminfo.hugePageSize != 0 &&
                             *meminfo.hugePagesTotal <= UINT64_MAX / *meminfo.hugePageSize &&
                             *meminfo.hugetlb == *meminfo.hugePagesTotal * *meminfo.hugePageSize;
    // With a default size of 2 MiB, 10 pages in its pool and a Hugetlb of 20 MiB, nothing is left
    // for a 1 GiB pool, which is then reported as 0 without reading its files.
    for (const auto& [size, path] : s.hugePageFolders) {
        HugePageReading h;
        h.size = size;
        // A default size that is unknown compares unequal to every size, so this branch is not
        // taken then.
        if (meminfo.hugePageSize == size && meminfo.hugePagesTotal && meminfo.hugePagesFree) {
            // The default size's counters, as meminfo (read already) shows them.
            h.total = meminfo.hugePagesTotal;
            h.free = meminfo.hugePagesFree;
        } else if (onlyDefault) {
            h.total = 0;
            h.free = 0;
        } else {
            h.total = NumberOf(s.files.Read(path + "/nr_hugepages"));
            h.free = NumberOf(s.files.Read(path + "/free_hugepages"));
        }
        r.hugePages.push_back(h);
    }

    std::vector<std::int32_t> nodes;
    const std::string& nodeBase = s.nodeBase;
    if (const auto t = s.files.Read(s.nodesOnlinePath))
        if (!ParseCpuList(*t, &nodes)) nodes.clear();
    // A new generation drops the distances too, even when the same nodes are online.
    if (nodes != s.nodes || s.files.Generation() != s.nodesGeneration) {
        s.distances.clear();
        s.nodes = nodes;
        s.nodesGeneration = s.files.Generation();
    }
    for (const std::int32_t node : nodes) {
        NumaNodeReading n;
        n.node = node;
        const std::string folder = nodeBase + "/node" + std::to_string(node);
        if (nodes.size() == 1 && meminfo.total && meminfo.free) {
            // One node holds all the memory: its figures are the system's
            // (the same counters), without the cost of its own meminfo.
            n.total = meminfo.total;
            n.free = meminfo.free;
        } else if (const auto t = s.files.Read(folder + "/meminfo")) {
            const text::NodeMeminfo m = text::ParseNodeMeminfo(*t, node);
            n.total = m.total;
            n.free = m.free;
        }
        // A list that does not parse is cleared, so that no half-read set of processors is
        // reported.
        if (const auto t = s.files.Read(folder + "/cpulist"))
            if (!ParseCpuList(*t, &n.cpus)) n.cpus.clear();
        // Only distances that parsed are remembered; a failed read or parse is tried again at the
        // next call.
        const auto known = s.distances.find(node);
        if (known != s.distances.end()) {
            n.distances = known->second;
        } else if (const auto t = s.files.Read(folder + "/distance")) {
            if (text::ParseDistances(*t, &n.distances))
                s.distances.emplace(node, n.distances);
            else
                n.distances.clear();
        }
        r.nodes.push_back(std::move(n));
    }
    return r;
}

// The load source.

struct LinuxLoadSource::State {
    // The order of the names fixes the chain numbers that Read() uses: 0 for cpu, 1 for cpuacct.
    // The system's own files go through the FileCache, which can hand out the first part of a file
    // that is too long.
    explicit State(linux_cgroup::CgroupDiscovery* discovery) : groupFiles(discovery, {"cpu", "cpuacct"}) {}
    KeptFiles groupFiles;
    FileCache files;
};

LinuxLoadSource::LinuxLoadSource(std::string root)
    : LinuxLoadSource(std::make_shared<linux_cgroup::SharedDiscovery>(std::move(root))) {}
LinuxLoadSource::LinuxLoadSource(std::shared_ptr<linux_cgroup::SharedDiscovery> shared)
    : shared_(std::move(shared)), root_(shared_->discovery.Root()) {}
LinuxLoadSource::~LinuxLoadSource() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    state_.reset();
}

namespace {

// Splits the kernel's counters into busy and idle. Waiting for I/O counts as idle: user 10, system
// 5, idle 80 and iowait 5 give busy 15 and idle 85. Guest time is not added, as the kernel has it
// in user and nice already. Steal is part of busy, and is also given separately when the line has
// that column.
CpuTimesReading Times(const text::CpuTimes& t) {
    CpuTimesReading r;
    r.busy = t.user + t.nice + t.system + t.irq + t.softirq + t.steal;
    r.idle = t.idle + t.iowait;
    if (t.hasSteal) r.steal = t.steal;
    return r;
}

}  // namespace

// Takes one load reading: first the system's counters, then the figures of the process's groups.
// The counters are running totals, so a load over time takes two readings and their difference.
LoadReading LinuxLoadSource::Read() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!state_) state_ = std::make_unique<State>(&shared_->discovery);
    State& s = *state_;
    LoadReading r;
    bool truncated = false;
    if (auto t = s.files.Read(root_ + "/proc/stat", kMaxProcFile, &truncated)) {
        // Cut short: the last line may be partial, and is left out.
        if (truncated) {
            // "cpu0 1 2\ncpu1 3" is cut after the first newline; text without any newline becomes
            // empty.
            const std::size_t newline = t->rfind('\n');
            *t = t->substr(0, newline == std::string_view::npos ? 0 : newline + 1);
        }
        text::CpuTimes total;
        std::vector<text::CpuTimes> perCpu;
        if (text::ParseProcStat(*t, &total, &perCpu)) {
            r.total = Times(total);
            // The order has to come from the processor numbers, since Times() does not carry them
            // into the reading.
            std::sort(perCpu.begin(), perCpu.end(),
                      [](const text::CpuTimes& a, const text::CpuTimes& b) { return a.cpu < b.cpu; });
            for (const text::CpuTimes& c : perCpu) r.perCpu.push_back(Times(c));
        }
    }
    if (const auto t = s.files.Read(root_ + "/proc/loadavg")) r.loadAverage = text::ParseLoadAverage(*t);
    // Only for the machine's own tree: its boot clock says nothing about figures read under
    // another root.
    if (root_.empty()) {
        const std::int64_t boot = SinceBootNs();
        if (boot > 0) r.sinceBootNs = boot;
    }

    // As in the memory source, this must precede the use of the chains and their files.
    s.groupFiles.Update();
    const linux_cgroup::GroupChain& cpu = s.groupFiles.Chain(0);
    const linux_cgroup::GroupChain& cpuacct = s.groupFiles.Chain(1);
    const GroupCpuReading g =
        ReadCpuChains(cpu.folders, cpu.v2, cpuacct.v2 ? std::vector<std::string>() : cpuacct.folders, &s.groupFiles);
    r.groupUsageNs = g.usageNs;
    r.quota = g.quota;
    r.periods = g.periods;
    r.throttled = g.throttled;
    r.pressure = g.pressure;
    // Without a figure for the group, the whole system's pressure is used.
    if (!r.pressure)
        if (const auto t = s.files.Read(root_ + "/proc/pressure/cpu")) r.pressure = text::PressureAvg10(*t, "some");
    return r;
}

// Sleeps for the given time; zero, a negative number and NaN return at once. 1.25 becomes 1 second
// and 250000000 nanoseconds. The mutex is not taken, so a wait holds up no other reader.
void LinuxLoadSource::Wait(double seconds) {
    if (!(seconds > 0)) return;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // When a signal interrupts it, nanosleep() writes the time left into ts, so the loop sleeps
    // only the rest.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

}  // namespace linux_memory

// Built at the first call, once even if several threads call together, and kept until the program
// ends.
MemorySource& NativeMemorySource() {
    static linux_memory::LinuxMemorySource source(linux_cgroup::ProcessDiscovery());
    return source;
}

LoadSource& NativeLoadSource() {
    static linux_memory::LinuxLoadSource source(linux_cgroup::ProcessDiscovery());
    return source;
}

}  // namespace hostcaps::platform
