#include "platform/linux/cgroup/cgroup_limits.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/cpu_list.h"

namespace hostcaps::platform::linux_cgroup {

namespace {

// A list of every processor number, each apart, fits; so does any other
// attribute of the control groups and sysfs read here.
constexpr std::size_t kMaxAttribute = 1u << 20;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.remove_suffix(1);
    return text;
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
        out.reserve(static_cast<std::size_t>(CPU_COUNT(&set)));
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

}  // namespace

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
    Descriptor online;
    std::vector<Folder> folders;
    bool complete = false;  // no file of the hierarchies was past its bound
    std::string buffer;     // the reads' buffer, kept
};

CgroupLimits::CgroupLimits(std::string root) : CgroupLimits(std::make_shared<SharedDiscovery>(std::move(root))) {}
CgroupLimits::CgroupLimits(std::shared_ptr<SharedDiscovery> shared)
    : shared_(std::move(shared)), root_(shared_->discovery.Root()), discovery_(shared_->discovery) {}
CgroupLimits::~CgroupLimits() = default;

void CgroupLimits::Find() {
    ++rebuilds_;
    // Kept only once whole: memory that runs out midway leaves nothing half
    // found (and closes what was opened), so the next call looks again.
    files_.reset();
    auto f = std::make_unique<Files>();
    f->online = discovery_.Keep(root_ + "/sys/devices/system/cpu/online");
    f->complete = !discovery_.Cut();
    const auto add = [&](const char* controller) {
        for (const GroupChain& chain : discovery_.Chains(controller)) {
            for (std::size_t i = 0; i < chain.folders.size(); ++i) {
                const std::string& folder = chain.folders[i];
                const bool hierarchyRoot = chain.topIsHierarchyRoot && i + 1 == chain.folders.size();
                Folder entry;
                entry.v2 = chain.v2;
                if (chain.v2) {
                    // The root's controllers change only with the mounts.
                    if (!hierarchyRoot) {
                        entry.controllers = discovery_.Keep(folder + "/cgroup.controllers");
                        std::string_view text;
                        if (ReadWhole(entry.controllers, kMaxAttribute, &f->buffer, &text) == ReadStatus::kRead)
                            entry.controllersText = std::string(text);
                    }
                    entry.cpuMax = discovery_.Keep(folder + "/cpu.max");
                    entry.cpusetEffective = discovery_.Keep(folder + "/cpuset.cpus.effective");
                } else if (hierarchyRoot) {
                    continue;  // v1's root: no quota, and every processor online
                } else if (std::string_view(controller) == "cpu") {
                    entry.quota = discovery_.Keep(folder + "/cpu.cfs_quota_us");
                    entry.period = discovery_.Keep(folder + "/cpu.cfs_period_us");
                } else {
                    entry.cpusetEffective = discovery_.Keep(folder + "/cpuset.effective_cpus");
                    entry.cpus = discovery_.Keep(folder + "/cpuset.cpus");
                }
                f->folders.push_back(std::move(entry));
            }
        }
    };
    add(nullptr);
    add("cpu");
    add("cpuset");
    files_ = std::move(f);
}

// A v2 folder's controllers changed: its cpu.max or cpuset.cpus.effective
// came or went.
bool CgroupLimits::Changed() {
    Files& f = *files_;
    std::string_view text;
    for (const Folder& folder : f.folders) {
        if (!folder.controllers) continue;
        if (ReadWhole(folder.controllers, kMaxAttribute, &f.buffer, &text) != ReadStatus::kRead ||
            text != folder.controllersText)
            return true;
    }
    return false;
}

void CgroupLimits::ReadLimits(CpuLimits* limits, bool withOnline) {
    // Another reader's Refresh() may have found the hierarchies anew.
    discovery_.Refresh();
    bool anew = discovery_.Generation() != generation_;
    if (!anew && files_ && Changed()) {
        discovery_.Invalidate();
        discovery_.Refresh();
        anew = true;
    }
    if (anew || !files_) {
        Find();
        generation_ = discovery_.Generation();
    }
    Files& f = *files_;
    bool failed = false;
    bool complete = f.complete;
    std::string_view text;
    const auto read = [&](const Descriptor& fd) {
        if (!fd) return false;
        const ReadStatus status = ReadWhole(fd, kMaxAttribute, &f.buffer, &text);
        if (status == ReadStatus::kRead) return true;
        if (status == ReadStatus::kCut) complete = false;
        failed = true;  // found again at the next call
        return false;
    };
    if (withOnline) {
        limits->onlineKnown = read(f.online) && ParseCpuList(text, &limits->online) && !limits->online.empty();
        if (!limits->onlineKnown) limits->online.clear();
    }
    std::vector<std::int32_t> cpus;
    // An empty list in v1 cpuset.cpus is a group not set up: no limit read.
    const auto cpuList = [&](const Descriptor& fd) {
        return read(fd) && !Trim(text).empty() && ParseCpuList(text, &cpus);
    };
    for (const Folder& folder : f.folders) {
        std::optional<double> quota;
        if (folder.v2 && read(folder.cpuMax) && ParseCpuMax(text, &quota)) Tighten(&limits->quota, quota);
        std::uint64_t q = 0;
        std::uint64_t period = 0;
        if (read(folder.period) && ParseDecimal(Trim(text), &period) && period != 0 && read(folder.quota) &&
            ParseDecimal(Trim(text), &q))
            Tighten(&limits->quota, static_cast<double>(q) / static_cast<double>(period));
        if (cpuList(folder.cpusetEffective) || cpuList(folder.cpus)) Intersect(&limits->cpuset, cpus);
    }
    limits->groupsComplete = complete;
    if (failed) discovery_.Invalidate();
    // Large buffers are not kept past a large file.
    if (f.buffer.size() > 64 * 1024) std::string().swap(f.buffer);
}

void CgroupLimits::ReadGroupLimits(CpuLimits* limits) {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    ReadLimits(limits, false);
}

CpuLimits CgroupLimits::ReadCpuLimits() {
    CpuLimits limits;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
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
