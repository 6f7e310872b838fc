/*
 * Tells whether a processor package was throttled between two moments, by comparing the kernel's
 * throttle counts. The first sample finds one counter file per package and keeps the paths; later
 * samples only read them again. Begin secures a base sample, and End compares a new one with it
 * and leaves that as the next base.
 */
#include "platform/linux/sysfs/throttle_counters.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/linux/sysfs/attribute_file.h"

namespace hostcaps::platform {

namespace {

// The tests stop at the first mismatch, so a short name is not read past its end; "cpu7" passes,
// "cpu" and "cpufreq" do not.
bool IsCpuFolder(const char* name) {
    if (name[0] != 'c' || name[1] != 'p' || name[2] != 'u' || name[3] == 0) return false;
    for (const char* c = name + 3; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> ThrottleCounters::Sample() {
    if (!found_) {
        // Set before the search, so a folder that cannot be listed is not tried again.
        found_ = true;
        const int fd = OpenDirectory(root_.c_str());
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        // fdopendir owns the descriptor only on success.
        if (!dir && fd >= 0) close(fd);
        std::vector<std::pair<long, std::string>> cpus;
        while (dir) {
            const dirent* e = readdir(dir);
            if (!e) break;
            if (IsCpuFolder(e->d_name)) cpus.emplace_back(std::atol(e->d_name + 3), e->d_name);
        }
        if (dir) closedir(dir);
        // By number, cpu2 comes before cpu10, and the lowest-numbered processor with a readable id
        // stands for its package.
        std::sort(cpus.begin(), cpus.end());
        std::vector<std::string> packages;
        for (const auto& [number, name] : cpus) {
            const std::string folder = root_ + "/" + name;
            const Attribute package = ReadAttributeAt(AT_FDCWD, (folder + "/topology/physical_package_id").c_str(), 64);
            if (package.state != Attribute::kText) continue;
            if (std::find(packages.begin(), packages.end(), package.text) != packages.end()) continue;
            packages.push_back(package.text);
            // Processors without the counters (AMD's, virtual ones) never
            // gain them: none is looked for again.
            const std::string counter = folder + "/thermal_throttle/package_throttle_count";
            if (ReadAttributeAt(AT_FDCWD, counter.c_str(), 64).state == Attribute::kAbsent) {
                counters_.clear();
                break;
            }
            counters_.push_back(counter);
        }
    }
    if (counters_.empty()) return std::nullopt;
    std::vector<std::uint64_t> values;
    values.reserve(counters_.size());
    for (const std::string& path : counters_) {
        const AttributeNumber n = ParseAttributeNumber(ReadAttributeAt(AT_FDCWD, path.c_str(), 64));
        // One unreadable counter voids the sample, keeping values aligned with counters_.
        if (!n.known() || n.value < 0) return std::nullopt;
        values.push_back(static_cast<std::uint64_t>(n.value));
    }
    return values;
}

void ThrottleWatch::Begin(double now) {
    // A base from End is reused while recent; a clock that went backwards forces a new one.
    if (base_ && now - baseTime_ <= kRecentSeconds && now >= baseTime_) return;
    base_ = counters_.Sample();
    baseTime_ = now;
}

std::optional<bool> ThrottleWatch::End(double now) {
    std::optional<std::vector<std::uint64_t>> sample = counters_.Sample();
    std::optional<bool> throttled;
    if (sample && base_ && sample->size() == base_->size()) {
        throttled = false;
        // Base {5, 9} and sample {5, 10} give true; equal or lower counts give false.
        for (std::size_t i = 0; i < sample->size(); ++i) throttled = *throttled || (*sample)[i] > (*base_)[i];
    }
    base_ = std::move(sample);
    baseTime_ = now;
    return throttled;
}

}  // namespace hostcaps::platform
