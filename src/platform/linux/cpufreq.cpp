/*
 * Collects processor clock figures from sysfs files. ReadCpufreq opens the root folder once and
 * reads everything else relative to that descriptor: the online list first, then a policy folder
 * per processor, then the switches that hold for the whole machine. A value that is missing or
 * does not parse stays empty and does not stop the rest. Nothing is kept between calls, so each
 * read starts afresh.
 */
#include "platform/linux/cpufreq.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "platform/cpu_list.h"
#include "platform/linux/attribute_file.h"
#include "platform/linux/throttle_counters.h"

namespace hostcaps::platform {

namespace {

constexpr std::size_t kNumberLimit = 32;
constexpr std::size_t kNameLimit = 64;
constexpr std::size_t kListLimit = 64 * 1024;

std::optional<std::string> Text(int dir, const char* name, std::size_t limit) {
    Attribute a = ReadAttributeAt(dir, name, limit);
    if (a.state != Attribute::kText) return std::nullopt;
    return std::move(a.text);
}

std::optional<double> Khz(int dir, const char* name) {
    const auto text = Text(dir, name, kNumberLimit);
    return text ? ParseKhz(*text) : std::nullopt;
}

// A governor's name: printable ASCII without spaces.
std::optional<std::string> Governor(int dir) {
    auto text = Text(dir, "scaling_governor", kNameLimit);
    if (!text || text->empty()) return std::nullopt;
    // Bytes above 0x7f fail whether char is signed (negative, so below the space) or unsigned
    // (above '~').
    for (char c : *text)
        if (c <= ' ' || c > '~') return std::nullopt;
    return text;
}

// The figures of one policy folder.
CpuClockReading ReadPolicy(int dir) {
    CpuClockReading r;
    r.currentMhz = Khz(dir, "scaling_cur_freq");
    // The second file is tried only when the first is missing or does not parse.
    if (!r.currentMhz) r.currentMhz = Khz(dir, "cpuinfo_cur_freq");
    r.minMhz = Khz(dir, "cpuinfo_min_freq");
    r.maxMhz = Khz(dir, "cpuinfo_max_freq");
    r.baseMhz = Khz(dir, "base_frequency");
    r.governor = Governor(dir);
    return r;
}

// Owns a descriptor used only as the base of the *at calls, for which O_PATH is enough. It is
// negative when the open failed.
class Folder {
public:
    explicit Folder(const std::string& path) : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The target of the cpuN/cpufreq link ("../cpufreq/policy0"), or the name
// itself for a folder in its place.
std::string PolicyKey(int root, const std::string& name) {
    char target[256];
    // readlinkat adds no terminator and cuts long targets silently, so a full buffer counts as
    // cut. Falling back to the name, which differs for each processor, costs only a repeated read
    // and never merges two policies.
    const ssize_t n = ::readlinkat(root, name.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return name;
    return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

// The text is in kHz and the result in MHz: "3600000" gives 3600.0.
std::optional<double> ParseKhz(const std::string& text) {
    std::uint64_t khz = 0;
    if (!ParseDecimal(text, &khz)) return std::nullopt;
    return static_cast<double>(khz) / 1000.0;
}

std::optional<bool> ParseSwitch(const std::string& text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

ClockReading ReadCpufreq(const std::string& root) {
    ClockReading reading;
    const Folder folder(root);
    if (folder.fd() < 0) return reading;
    std::vector<std::int32_t> online;
    const auto list = Text(folder.fd(), "online", kListLimit);
    // A list that fails to parse is dropped whole; the switches below are still read.
    if (!list || !ParseCpuList(*list, &online)) online.clear();
    // The processors of one policy share its folder: read once.
    std::map<std::string, CpuClockReading> policies;
    reading.cpus.reserve(online.size());
    for (const std::int32_t cpu : online) {
        const std::string name = "cpu" + std::to_string(cpu) + "/cpufreq";
        // The link text serves as key unresolved: cpu0 and cpu1 both pointing to
        // "../cpufreq/policy0" start at the same depth, so equal text means the same folder.
        const std::string key = PolicyKey(folder.fd(), name);
        auto it = policies.find(key);
        if (it == policies.end()) {
            const int dir = ::openat(folder.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            CpuClockReading r;
            if (dir >= 0) {
                r = ReadPolicy(dir);
                ::close(dir);
            }
            // A folder that did not open is stored too, as an empty reading, so its processors are
            // still listed, without figures.
            it = policies.emplace(key, r).first;
        }
        // A copy, because the stored reading is shared and the processor number is not.
        CpuClockReading r = it->second;
        r.cpu = cpu;
        reading.cpus.push_back(std::move(r));
    }
    if (const auto boost = Text(folder.fd(), "cpufreq/boost", kNumberLimit)) reading.boost = ParseSwitch(*boost);
    if (const auto noTurbo = Text(folder.fd(), "intel_pstate/no_turbo", kNumberLimit))
        reading.noTurbo = ParseSwitch(*noTurbo);
    return reading;
}

namespace {

class LinuxClockSource final : public ClockSource {
public:
    ClockReading Read() override { return ReadCpufreq(kCpuRoot); }
};

}  // namespace

ClockSource& NativeClockSource() {
    static LinuxClockSource source;
    return source;
}

}  // namespace hostcaps::platform
