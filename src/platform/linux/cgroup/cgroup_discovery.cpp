#include "platform/linux/cgroup/cgroup_discovery.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/posix/local_file.h"

namespace hostcaps::platform::linux_cgroup {

namespace {

constexpr long kProcSuperMagic = 0x9FA0;
constexpr std::size_t kFirstRead = 4096;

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

std::vector<std::string> Options(std::string_view options) {
    std::vector<std::string> out;
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        out.emplace_back(options.substr(0, comma));
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return out;
}

bool HasOption(std::string_view options, std::string_view name) {
    for (const std::string& o : Options(options))
        if (o == name) return true;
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

// This process's id without a system call at each look: kept in a page the
// kernel clears in a child after a fork (MADV_WIPEONFORK), so that a child
// reads 0 there and asks again. Where the kernel cannot, getpid() each time.
pid_t CurrentPid() {
    static std::atomic<pid_t>* const kept = []() -> std::atomic<pid_t>* {
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return nullptr;
#ifdef MADV_WIPEONFORK
        if (::madvise(page, 4096, MADV_WIPEONFORK) == 0) return new (page) std::atomic<pid_t>(0);
#endif
        ::munmap(page, 4096);
        return nullptr;
    }();
    if (!kept) return ::getpid();
    pid_t pid = kept->load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        kept->store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Forks this process made or came from: after one, a child holds the same
// files as the descriptors kept, and the epoll set would still see them
// under numbers the program may have closed and reused; they are found anew
// in both (the child's descriptors then are not ours). Counted in the child
// too, where the kept process id cannot tell (an emulator that takes
// MADV_WIPEONFORK without doing it, as qemu-user does).
std::atomic<unsigned> forksMade{0};

void CountFork() { forksMade.fetch_add(1, std::memory_order_relaxed); }

unsigned ForksMade() {
    static const bool registered = [] { return ::pthread_atfork(nullptr, CountFork, CountFork) == 0; }();
    (void)registered;
    return forksMade.load(std::memory_order_relaxed);
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The v1 super options that are not controllers.
bool IsController(const std::string& option) {
    static const char* const kNotControllers[] = {
        "rw", "ro", "noprefix", "clone_children", "xattr", "cpuset_v2_mode", "favordynmods"};
    if (option.empty() || option.rfind("name=", 0) == 0 || option.rfind("release_agent=", 0) == 0) return false;
    for (const char* n : kNotControllers)
        if (option == n) return false;
    return true;
}

}  // namespace

Descriptor::Descriptor(int fd) : fd_(fd) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.fd_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        other.fd_ = -1;
    }
    return *this;
}

bool Descriptor::Intact() const {
    if (fd_ < 0) return true;
    struct stat st;
    return ::fstat(fd_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

void Descriptor::Reset() {
    if (fd_ >= 0 && Intact()) ::close(fd_);
    fd_ = -1;
}

Descriptor OpenKept(const std::string& path) {
    FileStatus status;
    int error = 0;
    return Descriptor(OpenRegularFile(path.c_str(), &status, &error));
}

ReadStatus ReadWhole(const Descriptor& fd, std::size_t bound, std::string* buffer, std::string_view* text,
                     bool records) {
    if (!fd) return ReadStatus::kFailed;
    if (buffer->empty()) buffer->resize(std::min(kFirstRead, bound + 1));
    std::size_t n = 0;
    for (;;) {
        if (n == buffer->size()) {
            if (buffer->size() > bound) return ReadStatus::kCut;
            buffer->resize(std::min(buffer->size() * 2, bound + 1));
        }
        const std::size_t wanted = buffer->size() - n;
        const ssize_t r = ::pread(fd.get(), &(*buffer)[n], wanted, static_cast<off_t>(n));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ReadStatus::kFailed;
        n += static_cast<std::size_t>(r);
        if (records ? r == 0 : static_cast<std::size_t>(r) < wanted) break;
    }
    if (n > bound) return ReadStatus::kCut;
    *text = std::string_view(buffer->data(), n);
    return ReadStatus::kRead;
}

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
            for (std::string& o : Options(super))
                if (IsController(o)) m.controllers.push_back(std::move(o));
            m.cpu = HasOption(super, "cpu");
            m.cpuset = HasOption(super, "cpuset");
            if (m.controllers.empty()) return;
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

std::optional<std::vector<std::string>> GroupFolders(const std::string& root, const CgroupMount& m,
                                                     const std::string& path) {
    std::string relative;
    if (m.root == "/") {
        relative = path;
    } else if (path.compare(0, m.root.size(), m.root) == 0 &&
               (path.size() == m.root.size() || path[m.root.size()] == '/')) {
        relative = path.substr(m.root.size());
    } else if (path == "/") {
        // The root of the process's cgroup namespace: the mount shows its
        // group, by the path from outside the namespace.
    } else if (path.find("/..") == std::string::npos) {
        return std::nullopt;  // another part of the hierarchy: this mount does not show the group
    }
    // A group outside the mount's view ("/.." from another namespace) is
    // read at the mount point.
    if (relative.find("/..") != std::string::npos || relative.find("../") != std::string::npos) relative.clear();
    std::vector<std::string> out;
    const std::string top = root + m.mountPoint;
    std::string folder = top + relative;
    while (folder.size() > top.size() && folder.back() == '/') folder.pop_back();
    for (;;) {
        out.push_back(folder);
        if (folder.size() <= top.size()) break;
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash < top.size()) {
            folder = top;
        } else {
            folder.resize(slash);
            while (folder.size() > top.size() && folder.back() == '/') folder.pop_back();  // "a//b"
        }
    }
    return out;
}

constexpr unsigned kTokenBits = 24;  // below them the index of the descriptor kept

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

CgroupDiscovery::CgroupDiscovery(std::string root) : root_(std::move(root)) {}
CgroupDiscovery::~CgroupDiscovery() { CloseWatch(); }

void CgroupDiscovery::CloseWatch() {
    // Epoll sets all look alike to fstat: ours is the one with our mark (a
    // program that closed ours and made its own under the number keeps it).
    if (watch_ >= 0 && ::fcntl(watch_, F_GETOWN) == watchOwner_) ::close(watch_);
    watch_ = -1;
    watched_ = 0;
}

void CgroupDiscovery::Watch(int fd, dev_t dev, ino_t ino, bool mountTable) {
    Kept k{fd, dev, ino, false, mountTable};
    if (watch_ >= 0 && kept_.size() < (std::size_t{1} << kTokenBits)) {
        epoll_event e{};
        e.events = EPOLLIN | (mountTable ? static_cast<std::uint32_t>(EPOLLPRI) : 0u);
        e.data.u64 = token_ | kept_.size();
        k.watched = ::epoll_ctl(watch_, EPOLL_CTL_ADD, fd, &e) == 0;
        if (k.watched) ++watched_;
    }
    kept_.push_back(k);
}

bool CgroupDiscovery::Refresh() {
    if (found_ && !stale_ && !Stale()) return false;
    Find();
    return true;
}

bool CgroupDiscovery::Stale() {
    if (CurrentPid() != pid_) return true;   // a child of the process that found them
    if (ForksMade() != forks_) return true;  // a parent: its files are its child's too
    // Without both files read whole nothing was found: look again at every call.
    if (!complete_) return true;
    bool mountTableSeen = false;
    if (watched_ > 0) {
        // Each watched descriptor once, under our token, the mount table
        // without POLLPRI; one more than them would be another set's.
        epoll_event events[16];
        epoll_event* ready = events;
        std::vector<epoll_event> more;
        if (watched_ + 1 > sizeof events / sizeof events[0]) {
            more.resize(watched_ + 1);
            ready = more.data();
        }
        int n;
        do {
            n = ::epoll_wait(watch_, ready, static_cast<int>(watched_ + 1), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 || static_cast<std::size_t>(n) != watched_) return true;
        const std::uint64_t mask = (std::uint64_t{1} << kTokenBits) - 1;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t token = ready[i].data.u64;
            const std::size_t index = static_cast<std::size_t>(token & mask);
            if ((token & ~mask) != token_ || index >= kept_.size() || !kept_[index].watched) return true;
            if (kept_[index].mountTable) {
                if (ready[i].events & (EPOLLPRI | EPOLLERR)) return true;  // the mount table changed
                mountTableSeen = true;
            }
        }
        // epoll gives each of its items once: n of our tokens are every one.
    }
    for (const Kept& k : kept_) {
        if (k.watched) continue;
        struct stat st;
        // A file removed (one put in its place is another file at the path).
        if (::fstat(k.fd, &st) != 0 || st.st_dev != k.dev || st.st_ino != k.ino || st.st_nlink == 0) return true;
    }
    std::string_view text;
    if (mountTableSeen) {
        // Checked by the watch above.
    } else if (mountinfoPolls_) {
        pollfd p{mountinfo_.get(), POLLPRI, 0};
        if (::poll(&p, 1, 0) != 0) return true;  // the mount table changed, or the poll failed
    } else if (ReadWhole(mountinfo_, kMaxProcFile, &buffer_, &text, true) != ReadStatus::kRead ||
               text != mountinfoText_) {
        return true;
    }
    // The text tells a move; a descriptor that names another file now reads
    // another text (or the same text of the same file: as good).
    return ReadWhole(cgroup_, kMaxProcFile, &buffer_, &text) != ReadStatus::kRead || text != cgroupText_;
}

void CgroupDiscovery::Find() {
    ++finds_;
    // What was kept goes first: memory that runs out midway leaves nothing
    // half found, and the next call looks again.
    found_ = false;
    complete_ = false;
    stale_ = false;
    kept_.clear();
    CloseWatch();
    mounts_.clear();
    mountinfoText_.clear();
    cgroupText_.clear();
    mountinfo_.Reset();
    cgroup_.Reset();
    pid_ = CurrentPid();
    forks_ = ForksMade();
    static std::atomic<std::uint64_t> findings{0};
    token_ = (findings.fetch_add(1, std::memory_order_relaxed) + 1) << kTokenBits;
    watch_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (watch_ >= 0 && ::fcntl(watch_, F_SETOWN, pid_) != 0) {
        ::close(watch_);
        watch_ = -1;
    }
    watchOwner_ = pid_;
    mountinfo_ = OpenKept(root_ + "/proc/self/mountinfo");
    cgroup_ = OpenKept(root_ + "/proc/self/cgroup");
    std::string_view text;
    found_ = true;
    cut_ = false;
    ReadStatus status = ReadWhole(mountinfo_, kMaxProcFile, &buffer_, &text, true);
    cut_ = status == ReadStatus::kCut;
    if (status != ReadStatus::kRead) return;
    struct statfs fs;
    mountinfoPolls_ = ::fstatfs(mountinfo_.get(), &fs) == 0 && fs.f_type == kProcSuperMagic;
    if (!mountinfoPolls_) mountinfoText_ = std::string(text);
    struct stat st;
    if (::fstat(mountinfo_.get(), &st) == 0) Watch(mountinfo_.get(), st.st_dev, st.st_ino, mountinfoPolls_);
    mounts_ = ParseCgroupMounts(text);
    status = ReadWhole(cgroup_, kMaxProcFile, &buffer_, &text);
    cut_ = status == ReadStatus::kCut;
    if (status != ReadStatus::kRead) return;
    cgroupText_ = std::string(text);
    // Large buffers are not kept past a large file.
    if (buffer_.size() > 64 * 1024) std::string().swap(buffer_);
    complete_ = true;
}

std::vector<GroupChain> CgroupDiscovery::Chains(const char* v1Controller) const {
    std::vector<GroupChain> out;
    if (!complete_) return out;
    const std::optional<std::string> path = CgroupPath(cgroupText_, v1Controller);
    if (!path) return out;
    for (const CgroupMount& m : mounts_) {
        if (v1Controller) {
            bool carries = false;
            for (const std::string& c : m.controllers) carries = carries || c == v1Controller;
            if (m.v2 || !carries) continue;
        } else if (!m.v2) {
            continue;
        }
        std::optional<std::vector<std::string>> folders = GroupFolders(root_, m, *path);
        if (!folders) continue;
        GroupChain chain;
        chain.v2 = m.v2;
        chain.folders = std::move(*folders);
        // Only a hierarchy's root has release_agent (v1); only it lacks
        // cgroup.type (v2).
        const std::string& top = chain.folders.back();
        chain.topIsHierarchyRoot = m.v2 ? !Exists(top + "/cgroup.type") : Exists(top + "/release_agent");
        out.push_back(std::move(chain));
    }
    return out;
}

Descriptor CgroupDiscovery::Keep(const std::string& path) {
    Descriptor d = OpenKept(path);
    struct stat st;
    if (d && ::fstat(d.get(), &st) == 0) Watch(d.get(), st.st_dev, st.st_ino, false);
    return d;
}

std::shared_ptr<SharedDiscovery> ProcessDiscovery() {
    static const std::shared_ptr<SharedDiscovery> shared = std::make_shared<SharedDiscovery>();
    return shared;
}

}  // namespace hostcaps::platform::linux_cgroup
