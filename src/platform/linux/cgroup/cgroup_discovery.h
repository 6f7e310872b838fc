// Where this process's control groups are: the hierarchies mounted
// (/proc/self/mountinfo) and the process's group in each
// (/proc/self/cgroup), as chains of group folders from the process's group
// up to the hierarchy's root at its mount. One reader for every controller
// (cpu and cpuset for usable_cpus(), memory, cpu and cpuacct for memory()
// and load(); v1 and v2): a
// controller asks for its chain, opens its files there with Keep(), and finds
// them again whenever Refresh() says the hierarchies were found anew.
//
// Refresh() is the cheap check made at each call: the hierarchies are found
// anew on the first call, in a child after a fork and in the parent (whose
// files the child then holds too), when the mount table
// changed (/proc/self/mountinfo polls POLLPRI then; a mountinfo that cannot
// signal, as a fake tree's, is read and compared), when /proc/self/cgroup's
// text changed (the process moved), after Invalidate() (a read failed, a
// v2 folder's controllers changed), when a kept file that cannot be polled
// (a fake tree's) was removed, and when a descriptor kept with Keep()
// no longer names the file it was opened on (a program that closes
// descriptors it did not open, as a daemon closing them all, and opens
// others under their numbers: those are neither read nor closed).
//
// The kept procfs and sysfs descriptors (mountinfo's among them) sit in one
// epoll set, each under a token of the finding and always ready: one
// epoll_wait tells a descriptor closed, a set that is not ours under its
// number, or mountinfo's POLLPRI. What cannot be polled (a fake tree's
// files) is checked with fstat. The one case the set cannot tell is a
// program that duplicates a kept descriptor itself, closes it and opens
// another file under its number.
//
// A controller's use, at each call, under the one mutex of its callers:
//
//     if (discovery.Generation() != mine.generation) {   // or Refresh() alone
//         mine = {};                                      // drops the old descriptors
//         for (const GroupChain& c : discovery.Chains("memory"))   // v1
//             for (const std::string& f : c.folders) mine.add(discovery.Keep(f + "/memory.limit_in_bytes"));
//         for (const GroupChain& c : discovery.Chains(nullptr))    // v2
//             ...discovery.Keep(f + "/memory.max")...
//         mine.generation = discovery.Generation();
//     }
//     ReadWhole() each kept descriptor; a read that fails: Invalidate().
//
// with discovery.Refresh() called first at each call.
//
// mountinfo and /proc/self/cgroup are read whole, streamed, up to
// kMaxProcFile each; a file past it is not cut short silently: Cut() says
// so and no chain is known (the limits are unknown, not "none").
// Every path is read below a root, so that tests read fake trees.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostcaps::platform::linux_cgroup {

// mountinfo of a node with tens of thousands of mounts fits.
constexpr std::size_t kMaxProcFile = 16u << 20;

// A descriptor kept, closed with its owner, and known by its file: it is
// used, and closed, only while it still names the file it was opened on.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd);
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_), dev_(other.dev_), ino_(other.ino_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    bool Intact() const;  // true when there is none, or it still names its file
    void Reset();

private:
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Opens a regular file to keep (none when missing or not a regular file:
// never waits on a FIFO).
Descriptor OpenKept(const std::string& path);

enum class ReadStatus { kRead, kCut, kFailed };

// The whole file from its start into *buffer (grown as the file needs, at
// most to bound + 1 bytes, and kept for the next read), *text pointing into
// it. kCut when the file holds more than bound bytes. A file of one record
// (an attribute of sysfs or of the control groups, /proc/self/cgroup, a
// regular file) gives less than asked for only at its end, which ends the
// read there; a file of many records (records true: /proc/self/mountinfo,
// which the kernel hands out a page of whole lines at a time) is read until
// a read gives nothing.
ReadStatus ReadWhole(const Descriptor& fd, std::size_t bound, std::string* buffer, std::string_view* text,
                     bool records = false);

// The fields of a line split at spaces (runs of them count as one).
std::vector<std::string_view> Fields(std::string_view line);

// One cgroup hierarchy mounted: its folder, the hierarchy path its root
// shows, and whether it is v2 or which v1 controllers it carries.
struct CgroupMount {
    std::string mountPoint;
    std::string root;
    bool v2 = false;
    std::vector<std::string> controllers;  // v1
    bool cpu = false;                      // v1: carries the cpu controller
    bool cpuset = false;                   // v1: carries the cpuset controller
};

// The mounts of cgroup2 and of cgroup v1 hierarchies carrying a controller
// in mountinfo's text (octal escapes in paths decoded).
std::vector<CgroupMount> ParseCgroupMounts(std::string_view mountinfo);

// The process's group in /proc/self/cgroup's text: of the v2 line ("0::")
// or, for a v1 controller, of the line that lists it.
std::optional<std::string> CgroupPath(std::string_view procCgroup, const char* v1Controller);

// The folders from the group's up to the mount point (root prefixed), the
// group's first: every level, however deep. None when the mount does not
// show the group (its root is not the group or one of its ancestors, path
// components compared whole). A group outside the mount's view ("/.." from
// another cgroup namespace), and the root of the process's cgroup namespace
// ("/") under a mount of a group, are read at the mount point.
std::optional<std::vector<std::string>> GroupFolders(const std::string& root, const CgroupMount& mount,
                                                     const std::string& group);

// A hierarchy's chain of the process's group folders.
struct GroupChain {
    bool v2 = false;
    // The last folder is the hierarchy's own root (not a cgroup namespace's
    // or a bind mount's view of a group): it carries no limit.
    bool topIsHierarchyRoot = false;
    std::vector<std::string> folders;  // the group's first, the mount point last
};

class CgroupDiscovery {
public:
    // root "" reads the real files; a fake tree holds proc/self/, sys/ and
    // the mount points below it.
    explicit CgroupDiscovery(std::string root = "");
    ~CgroupDiscovery();
    CgroupDiscovery(const CgroupDiscovery&) = delete;
    CgroupDiscovery& operator=(const CgroupDiscovery&) = delete;

    // True when the hierarchies were found anew by this call (the first
    // call, or one of the events above): the caller drops the descriptors it
    // kept and opens its files again along the chains. Callers that share
    // one discovery compare Generation() with the one they found their files
    // at instead (another caller's Refresh() may have found them anew). Not
    // thread-safe: its callers serialize its use (one mutex for all).
    bool Refresh();
    std::uint64_t Generation() const { return static_cast<std::uint64_t>(finds_); }
    // The next Refresh() finds them anew.
    void Invalidate() { stale_ = true; }

    // False when mountinfo or /proc/self/cgroup could not be read (missing,
    // as in a chroot without /proc, or past the bound): no chain is known
    // then. Cut() tells the bound: the limits are unknown, not "none".
    bool Complete() const { return complete_; }
    bool Cut() const { return cut_; }

    // The chains of the hierarchies that carry the v1 controller named
    // ("cpu", "memory", ...), or of the v2 hierarchy with nullptr; usually
    // one, more when a hierarchy is mounted twice; empty when none is
    // mounted or the process is in none.
    std::vector<GroupChain> Chains(const char* v1Controller) const;

    // Opens a file to keep: Refresh() checks that it still names its file.
    // The descriptor is the caller's; it is valid until the next Refresh()
    // that returns true.
    Descriptor Keep(const std::string& path);

    // How many times the hierarchies were found (for tests).
    int Finds() const { return finds_; }
    const std::string& Root() const { return root_; }

private:
    bool Stale();
    void Find();
    void Watch(int fd, dev_t dev, ino_t ino, bool mountTable);
    void CloseWatch();

    // A descriptor checked at each Refresh(): through the watch when it
    // takes it (procfs and sysfs files: one epoll_wait checks them all),
    // else by fstat.
    struct Kept {
        int fd;
        dev_t dev;
        ino_t ino;
        bool watched;
        bool mountTable;  // mountinfo: its POLLPRI tells a change of the mounts
    };

    std::string root_;
    bool found_ = false;
    bool stale_ = false;
    bool complete_ = false;
    bool cut_ = false;
    int finds_ = 0;
    pid_t pid_ = 0;
    unsigned forks_ = 0;  // forks made before the finding
    Descriptor mountinfo_;
    bool mountinfoPolls_ = false;  // procfs: POLLPRI on a change of the mount table
    std::string mountinfoText_;    // else the text last read
    Descriptor cgroup_;
    std::string cgroupText_;
    std::vector<CgroupMount> mounts_;
    std::vector<Kept> kept_;
    // An epoll set of the kept descriptors that can be polled, each under a
    // token of this finding: every one is ready at each look (procfs and
    // sysfs files always are), so one missing (its file closed) or a token
    // not ours (another set under the number) tells that something changed.
    int watch_ = -1;
    pid_t watchOwner_ = 0;  // its F_SETOWN mark, so that only ours is closed
    std::uint64_t token_ = 0;
    std::size_t watched_ = 0;
    std::string buffer_;
};

// One discovery for every controller that reads the control groups
// (usable_cpus(), memory(), load()), used under its one mutex: one reader
// of mountinfo and /proc/self/cgroup, one set of kept descriptors watched.
struct SharedDiscovery {
    explicit SharedDiscovery(std::string root = "") : discovery(std::move(root)) {}
    std::mutex mutex;
    CgroupDiscovery discovery;
};

// The process's own, of the real files.
std::shared_ptr<SharedDiscovery> ProcessDiscovery();

}  // namespace hostcaps::platform::linux_cgroup
