#include "platform/linux/cgroup_limits.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/cpu_list.h"
#include "platform/linux/sysfs_file.h"

namespace hostcaps::platform::linux_cgroup {

namespace {

constexpr std::size_t kMaxProcFile = 256 * 1024;  // mountinfo of a busy container host
constexpr std::size_t kMaxAttribute = 16 * 1024;
constexpr int kMaxDepth = 64;  // folders walked up from the group

bool Read(const std::string& path, std::size_t bound, std::string* text) {
    FileText file = ReadRegularFile(path, bound);
    if (!file.read() || file.truncated) return false;
    *text = std::move(file.text);
    return true;
}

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

bool ParseUnsigned(std::string_view text, std::uint64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *value = v;
    return true;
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

bool ReadCpuList(const std::string& path, std::vector<std::int32_t>* cpus) {
    std::string text;
    // An empty list in v1 cpuset.cpus is a group not set up: no limit read.
    return Read(path, kMaxAttribute, &text) && !Trim(text).empty() && ParseCpuList(text, cpus);
}

std::vector<std::int32_t> Affinity() {
    for (int count = 1024; count <= kMaxCpuNumber + 1; count *= 4) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (!set) return {};
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            std::vector<std::int32_t> out;
            for (int n = 0; n < count; ++n)
                if (CPU_ISSET_S(n, size, set)) out.push_back(n);
            CPU_FREE(set);
            return out;
        }
        CPU_FREE(set);
    }
    return {};
}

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
    if (f.size() == 2 && (!ParseUnsigned(f[1], &period) || period == 0)) return false;
    if (f[0] == "max") {
        *quota = std::nullopt;
        return true;
    }
    std::uint64_t q = 0;
    if (!ParseUnsigned(f[0], &q)) return false;
    *quota = static_cast<double>(q) / static_cast<double>(period);
    return true;
}

void CgroupLimits::ReadGroupLimits(CpuLimits* limits) {
    std::string mountinfo;
    std::string cgroup;
    if (!Read(root_ + "/proc/self/mountinfo", kMaxProcFile, &mountinfo) ||
        !Read(root_ + "/proc/self/cgroup", kMaxProcFile, &cgroup))
        return;
    for (const CgroupMount& m : ParseCgroupMounts(mountinfo)) {
        if (m.v2) {
            const std::optional<std::string> path = CgroupPath(cgroup, nullptr);
            if (!path) continue;
            for (const std::string& folder : GroupFolders(root_, m, *path)) {
                std::string text;
                std::optional<double> quota;
                if (Read(folder + "/cpu.max", kMaxAttribute, &text) && ParseCpuMax(text, &quota))
                    Tighten(&limits->quota, quota);
                std::vector<std::int32_t> cpus;
                if (ReadCpuList(folder + "/cpuset.cpus.effective", &cpus)) Intersect(&limits->cpuset, cpus);
            }
            continue;
        }
        if (m.cpu) {
            if (const std::optional<std::string> path = CgroupPath(cgroup, "cpu")) {
                for (const std::string& folder : GroupFolders(root_, m, *path)) {
                    std::string quotaText;
                    std::string periodText;
                    std::uint64_t period = 0;
                    if (!Read(folder + "/cpu.cfs_quota_us", kMaxAttribute, &quotaText) ||
                        !Read(folder + "/cpu.cfs_period_us", kMaxAttribute, &periodText) ||
                        !ParseUnsigned(Trim(periodText), &period) || period == 0)
                        continue;
                    std::uint64_t q = 0;
                    if (ParseUnsigned(Trim(quotaText), &q))
                        Tighten(&limits->quota, static_cast<double>(q) / static_cast<double>(period));
                }
            }
        }
        if (m.cpuset) {
            if (const std::optional<std::string> path = CgroupPath(cgroup, "cpuset")) {
                for (const std::string& folder : GroupFolders(root_, m, *path)) {
                    std::vector<std::int32_t> cpus;
                    if (ReadCpuList(folder + "/cpuset.effective_cpus", &cpus) ||
                        ReadCpuList(folder + "/cpuset.cpus", &cpus))
                        Intersect(&limits->cpuset, cpus);
                }
            }
        }
    }
}

CpuLimits CgroupLimits::ReadCpuLimits() {
    CpuLimits limits;
    std::string online;
    if (!Read(root_ + "/sys/devices/system/cpu/online", kMaxAttribute, &online) ||
        !ParseCpuList(online, &limits.online))
        limits.online.clear();
    limits.affinity = root_.empty() ? Affinity() : limits.online;
    ReadGroupLimits(&limits);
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
