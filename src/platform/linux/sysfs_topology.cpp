/*
 * Builds the list of online processors, with their core, package and kind, and the list of cache
 * instances from sysfs text files. Both readers start from the online list and fail without it,
 * leaving the caller's vector untouched. Other files are optional: a missing one costs a grouping,
 * a kind or a cache, not the whole result. Sharing lists let one processor's files settle the
 * answer for its siblings, which are then skipped.
 */
#include "platform/linux/sysfs_topology.h"

#include <cstdint>
#include <map>
#include <set>

#include "platform/cpu_list.h"
#include "platform/linux/sysfs_file.h"

namespace hostcaps::platform::linux_sysfs {

namespace {

constexpr std::size_t kMaxAttribute = 16 * 1024;
// Cache indexes looked at per processor (real ones have four to six).
constexpr int kMaxCacheIndexes = 16;

bool Read(const std::string& path, std::string* text) {
    FileText file = ReadRegularFile(path, kMaxAttribute);
    // A cut file counts as unreadable, since a shortened processor list could still parse and
    // would silently lose members.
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

// Level, type, line size and ways of the cache index folder given.
bool ReadGeometry(const std::string& folder, CacheInstance* c) {
    std::string type;
    std::uint64_t level = 0;
    if (!Read(folder + "type", &type) || !ReadNumber(folder + "level", &level) || level < 1 || level > 8) return false;
    // Only the start is compared, because the text still has its newline, as in "Data\n".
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
    // Line size and ways are optional: when unreadable or wider than 32 bits, the field keeps its
    // earlier value and the cache is still reported.
    if (ReadNumber(folder + "coherency_line_size", &line) && line <= 0xFFFFFFFFu)
        c->lineSize = static_cast<std::uint32_t>(line);
    if (ReadNumber(folder + "ways_of_associativity", &ways) && ways <= 0xFFFFFFFFu)
        c->ways = static_cast<std::uint32_t>(ways);
    return true;
}

}  // namespace

// A number without a suffix is in bytes. "32K\n" loses its newline, K sets the unit to 1024, and
// the result is 32768. On failure *bytes is not written.
bool ParseCacheSize(const std::string& raw, std::uint64_t* bytes) {
    std::string text = raw;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::uint64_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'M' || text.back() == 'G')) {
        unit = text.back() == 'K' ? 1024u : text.back() == 'M' ? 1024u * 1024u : 1024u * 1024u * 1024u;
        text.pop_back();
    }
    std::uint64_t v = 0;
    // Dividing the maximum by the unit finds an overflow before the multiplication could wrap.
    if (!ParseDecimal(text, &v) || v > UINT64_MAX / unit) return false;
    *bytes = v * unit;
    return true;
}

bool SysfsTopology::ReadTopology(std::vector<LogicalCpu>* cpus) {
    std::vector<std::int32_t> online;
    if (!ReadList(cpuRoot_ + "/online", &online) || online.empty()) return false;
    std::map<std::int32_t, LogicalCpu> byNumber;
    // The map removes duplicates and puts the result in order of processor number.
    for (std::int32_t n : online) byNumber[n].cpu = n;
    // Processor n and those its list (the file's name, else its older name)
    // holds that no earlier list placed get `id` in the field chosen.
    const auto place = [&](std::int32_t n, const std::string& folder, const char* list, const char* olderList,
                           std::int32_t id, std::int32_t LogicalCpu::*field, std::set<std::int32_t>* placed) {
        if (placed->count(n)) return;
        std::vector<std::int32_t> members;
        // If neither list can be read, whatever a failed parse left is dropped and the processor
        // forms a group of its own.
        if (!ReadList(folder + list, &members) && !ReadList(folder + olderList, &members)) members.clear();
        // Added even if the list omits it, so each online processor is placed; a repeat is stopped
        // by the placed set.
        members.push_back(n);
        for (std::int32_t s : members) {
            const auto it = byNumber.find(s);
            // Skips siblings that are offline and those an earlier list has placed.
            if (it == byNumber.end() || !placed->insert(s).second) continue;
            it->second.*field = id;
        }
    };
    std::set<std::int32_t> withCore;
    std::set<std::int32_t> withPackage;
    for (std::int32_t n : online) {
        const std::string topology = CpuFolder(cpuRoot_, n) + "/topology/";
        // The core's id is the number of its first processor in the online list. If processor 0
        // lists "0,4", both get core 0, and 4 is passed over when its turn comes.
        place(n, topology, "core_cpus_list", "thread_siblings_list", n, &LogicalCpu::core, &withCore);
        std::uint64_t id = 0;
        // The id is read only for a processor not yet placed. One that is unreadable or does not
        // fit 31 bits is replaced by the processor's own number.
        const bool known =
            !withPackage.count(n) && ReadNumber(topology + "physical_package_id", &id) && id <= 0x7FFFFFFF;
        place(n, topology, "package_cpus_list", "core_siblings_list", known ? static_cast<std::int32_t>(id) : n,
              &LogicalCpu::package, &withPackage);
    }
    // A hybrid processor has an event source per core kind.
    std::vector<std::int32_t> kindCpus;
    // Processors in neither kind list keep their default kind. The count test matters: indexing
    // the map with an offline number would add that processor to the result.
    if (ReadList(devicesRoot_ + "/cpu_core/cpus", &kindCpus))
        for (std::int32_t n : kindCpus)
            if (byNumber.count(n)) byNumber[n].kind = CoreClass::Performance;
    if (ReadList(devicesRoot_ + "/cpu_atom/cpus", &kindCpus))
        for (std::int32_t n : kindCpus)
            if (byNumber.count(n)) byNumber[n].kind = CoreClass::Efficiency;
    cpus->clear();
    for (const auto& entry : byNumber) cpus->push_back(entry.second);
    return true;
}

bool SysfsTopology::ReadCaches(std::vector<CacheInstance>* caches) {
    std::vector<std::int32_t> online;
    if (!ReadList(cpuRoot_ + "/online", &online) || online.empty()) return false;
    const std::set<std::int32_t> present(online.begin(), online.end());
    std::vector<CacheInstance> out;
    // (index, cpu) pairs already covered by an instance read.
    std::set<std::pair<int, std::int32_t>> covered;
    std::map<std::pair<int, std::uint64_t>, CacheInstance> geometry;
    for (std::int32_t n : online) {
        for (int index = 0; index < kMaxCacheIndexes; ++index) {
            // The index is part of the key because a processor has several caches, each shared
            // with a different set.
            if (covered.count({index, n})) continue;
            const std::string folder = CpuFolder(cpuRoot_, n) + "/cache/index" + std::to_string(index) + "/";
            std::vector<std::int32_t> shared;
            // The first index without a sharing list ends this processor's search, whereas an
            // unreadable size below skips just that index. A skipped index is not marked covered,
            // so a sibling can still supply it.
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
                // Stored before any processors are added to c. Otherwise each later cache copied
                // from this entry would start with the first one's processors.
                geometry.emplace(std::make_pair(index, c.size), c);
            }
            for (std::int32_t s : shared) {
                // The sharing list may name processors that are not online; they are left out of
                // the instance.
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
