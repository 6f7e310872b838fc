#include "platform/linux/sysfs/sysfs_topology.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <set>

#include "platform/cpu_list.h"
#include "platform/linux/sysfs/attribute_file.h"
#include "platform/posix/local_file.h"

namespace hostcaps::platform::linux_sysfs {

namespace {

// Most attributes fit the first read; a list of thousands of processors
// each apart (8,192 of them: about 40 KB) is read again whole.
constexpr std::size_t kFirstRead = 4096;
constexpr std::size_t kMaxAttribute = 1u << 20;
// Cache indexes looked at per processor (real ones have four to six).
constexpr int kMaxCacheIndexes = 16;
// No cache is larger (the largest stacked caches hold about a gigabyte); a
// size past it is not one.
constexpr std::uint64_t kMaxCacheBytes = std::uint64_t{1} << 36;

bool Read(const std::string& path, std::string* text) {
    FileText file = ReadRegularFile(path, kFirstRead);
    if (file.read() && file.truncated) file = ReadRegularFile(path, kMaxAttribute);
    if (!file.read() || file.truncated) return false;
    *text = std::move(file.text);
    return true;
}

bool ReadList(const std::string& path, std::vector<std::int32_t>* cpus) {
    std::string text;
    return Read(path, &text) && ParseCpuList(text, cpus);
}

bool ReadNumber(const std::string& path, std::uint64_t* value) {
    std::string text;
    if (!Read(path, &text)) return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return ParseDecimal(text, value);
}

std::string CpuFolder(const std::string& root, std::int32_t cpu) { return root + "/cpu" + std::to_string(cpu); }

// The numbers of the cpuN folders under root; false when it cannot be listed.
bool CpuFolders(const std::string& root, std::set<std::int32_t>* numbers) {
    const int fd = OpenDirectory(root.c_str());
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        std::uint64_t n = 0;
        if (name.size() > 3 && name.substr(0, 3) == "cpu" && ParseDecimal(name.substr(3), &n) &&
            n <= static_cast<std::uint64_t>(kMaxCpuNumber))
            numbers->insert(static_cast<std::int32_t>(n));
    }
    ::closedir(dir);
    return true;
}

// The processors online that sysfs shows: each has a cpuN folder, and one
// without (a list that names processors the system does not have) is only
// believed when a present processor's sibling list names it too. Where the
// folder cannot be listed, the online list as it is.
struct Present {
    std::vector<std::int32_t> online;
    std::set<std::int32_t> folders;
    bool listed = false;
    bool HasFolder(std::int32_t n) const { return !listed || folders.count(n) != 0; }
};

// Level, type, line size and ways of the cache index folder given.
bool ReadGeometry(const std::string& folder, CacheInstance* c) {
    std::string type;
    std::uint64_t level = 0;
    if (!Read(folder + "type", &type) || !ReadNumber(folder + "level", &level) || level < 1 || level > 8) return false;
    if (type.rfind("Data", 0) == 0)
        c->type = CacheType::Data;
    else if (type.rfind("Instruction", 0) == 0)
        c->type = CacheType::Instruction;
    else if (type.rfind("Unified", 0) == 0)
        c->type = CacheType::Unified;
    else
        return false;
    c->level = static_cast<std::int32_t>(level);
    std::uint64_t line = 0;
    std::uint64_t ways = 0;
    if (ReadNumber(folder + "coherency_line_size", &line) && line <= 0xFFFFFFFFu)
        c->lineSize = static_cast<std::uint32_t>(line);
    c->ways = ReadNumber(folder + "ways_of_associativity", &ways) && ways < kUnknownWays
                  ? static_cast<std::uint32_t>(ways)
                  : kUnknownWays;
    return true;
}

}  // namespace

bool ParseCacheSize(const std::string& raw, std::uint64_t* bytes) {
    std::string text = raw;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::uint64_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'M' || text.back() == 'G')) {
        unit = text.back() == 'K' ? 1024u : text.back() == 'M' ? 1024u * 1024u : 1024u * 1024u * 1024u;
        text.pop_back();
    }
    std::uint64_t v = 0;
    if (!ParseDecimal(text, &v) || v > kMaxCacheBytes / unit) return false;
    *bytes = v * unit;
    return true;
}

bool SysfsTopology::ReadTopology(std::vector<LogicalCpu>* cpus) {
    std::vector<std::int32_t> online;
    if (!ReadList(cpuRoot_ + "/online", &online) || online.empty()) return false;
    Present present;
    present.listed = CpuFolders(cpuRoot_, &present.folders);
    std::map<std::int32_t, LogicalCpu> byNumber;
    for (std::int32_t n : online) byNumber[n].cpu = n;
    // Processor n and those its list (the file's name, else its older name)
    // holds that no earlier list placed get `id` in the field chosen.
    std::set<std::int32_t> named;
    const auto place = [&](std::int32_t n, const std::string& folder, const char* list, const char* olderList,
                           std::int32_t id, std::int32_t LogicalCpu::*field, std::set<std::int32_t>* placed) {
        if (placed->count(n)) return;
        std::vector<std::int32_t> members;
        if (!present.HasFolder(n) || (!ReadList(folder + list, &members) && !ReadList(folder + olderList, &members)))
            members.clear();
        members.push_back(n);
        for (std::int32_t s : members) {
            const auto it = byNumber.find(s);
            if (it == byNumber.end() || !placed->insert(s).second) continue;
            it->second.*field = id;
            if (present.HasFolder(n)) named.insert(s);
        }
    };
    std::set<std::int32_t> withCore;
    std::set<std::int32_t> withPackage;
    for (std::int32_t n : online) {
        if (!present.HasFolder(n) && !withCore.count(n) && !withPackage.count(n)) continue;  // looked at below
        const std::string topology = CpuFolder(cpuRoot_, n) + "/topology/";
        place(n, topology, "core_cpus_list", "thread_siblings_list", n, &LogicalCpu::core, &withCore);
        std::uint64_t id = 0;
        const bool known = present.HasFolder(n) && !withPackage.count(n) &&
                           ReadNumber(topology + "physical_package_id", &id) && id <= 0x7FFFFFFF;
        place(n, topology, "package_cpus_list", "core_siblings_list", known ? static_cast<std::int32_t>(id) : n,
              &LogicalCpu::package, &withPackage);
    }
    // A processor without a folder that no present one names is not there.
    for (auto it = byNumber.begin(); it != byNumber.end();) {
        if (present.HasFolder(it->first) || named.count(it->first)) {
            ++it;
        } else {
            it = byNumber.erase(it);
        }
    }
    // A hybrid processor has an event source per core kind; a processor
    // both name is of no known kind.
    std::vector<std::int32_t> coreCpus;
    std::vector<std::int32_t> atomCpus;
    if (!ReadList(devicesRoot_ + "/cpu_core/cpus", &coreCpus)) coreCpus.clear();
    if (!ReadList(devicesRoot_ + "/cpu_atom/cpus", &atomCpus)) atomCpus.clear();
    const std::set<std::int32_t> performance(coreCpus.begin(), coreCpus.end());
    for (std::int32_t n : coreCpus) {
        const auto it = byNumber.find(n);
        if (it != byNumber.end()) it->second.kind = CoreClass::Performance;
    }
    for (std::int32_t n : atomCpus) {
        const auto it = byNumber.find(n);
        if (it != byNumber.end()) it->second.kind = performance.count(n) ? CoreClass::Unknown : CoreClass::Efficiency;
    }
    cpus->clear();
    for (const auto& entry : byNumber) cpus->push_back(entry.second);
    return !cpus->empty();
}

bool SysfsTopology::ReadCaches(std::vector<CacheInstance>* caches) {
    std::vector<std::int32_t> online;
    if (!ReadList(cpuRoot_ + "/online", &online) || online.empty()) return false;
    Present folders;
    folders.listed = CpuFolders(cpuRoot_, &folders.folders);
    const std::set<std::int32_t> present(online.begin(), online.end());
    std::vector<CacheInstance> out;
    // (index, cpu) pairs already covered by an instance read.
    std::set<std::pair<int, std::int32_t>> covered;
    std::map<std::pair<int, std::uint64_t>, CacheInstance> geometry;
    for (std::int32_t n : online) {
        if (!folders.HasFolder(n)) continue;  // no folder: no caches to read
        for (int index = 0; index < kMaxCacheIndexes; ++index) {
            if (covered.count({index, n})) continue;
            const std::string folder = CpuFolder(cpuRoot_, n) + "/cache/index" + std::to_string(index) + "/";
            std::vector<std::int32_t> shared;
            if (!ReadList(folder + "shared_cpu_list", &shared)) break;
            std::string sizeText;
            CacheInstance c;
            if (!Read(folder + "size", &sizeText) || !ParseCacheSize(sizeText, &c.size)) continue;
            // Level, type, line and ways are read once for each index and
            // size (the cores of one kind have the same caches; a size that
            // differs is another kind's, or a die with a stacked cache).
            const auto known = geometry.find({index, c.size});
            if (known != geometry.end()) {
                c = known->second;
            } else {
                if (!ReadGeometry(folder, &c)) continue;
                geometry.emplace(std::make_pair(index, c.size), c);
            }
            for (std::int32_t s : shared) {
                if (!present.count(s)) continue;
                c.cpus.push_back(s);
                covered.insert({index, s});
            }
            covered.insert({index, n});
            out.push_back(std::move(c));
        }
    }
    *caches = std::move(out);
    return true;
}

}  // namespace hostcaps::platform::linux_sysfs
