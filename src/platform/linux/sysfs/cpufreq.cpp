/*
 * Builds one clock entry for each processor in the online list, even when no figure can be read
 * for it. ReadCpufreq resolves a processor's cpufreq link to a key, reads the policy folder for
 * the first processor with that key and gives the others copies. Only when no policy folder could
 * be opened does it turn to the cpuinfo text; the boost switches are read last in either case. The
 * parsers return empty for text they do not accept, so a bad file costs its own figure and not the
 * whole reading.
 */
#include "platform/linux/sysfs/cpufreq.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "platform/cpu_list.h"
#include "platform/linux/sysfs/attribute_file.h"
#include "platform/linux/sysfs/throttle_counters.h"
#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

constexpr std::size_t kNumberLimit = 32;
constexpr std::size_t kNameLimit = 64;
constexpr std::size_t kListLimit = 64 * 1024;
// ReadCpufreq drops a cpuinfo text cut at this bound, so it must stay above the file's size on
// machines with many processors.
constexpr std::size_t kCpuinfoLimit = 8 * 1024 * 1024;

std::optional<std::string> Text(int dir, const char* name, std::size_t limit) {
    Attribute a = ReadAttributeAt(dir, name, limit);
    if (a.state != Attribute::kText) return std::nullopt;
    return std::move(a.text);
}

// Returns MHz although the file holds kHz: ParseKhz does the division.
std::optional<double> Khz(int dir, const char* name) {
    const auto text = Text(dir, name, kNumberLimit);
    return text ? ParseKhz(*text) : std::nullopt;
}

// A governor's name: printable ASCII without spaces.
std::optional<std::string> Governor(int dir) {
    auto text = Text(dir, "scaling_governor", kNameLimit);
    if (!text || text->empty()) return std::nullopt;
    // One bad character rejects the whole name. Bytes above 127 fail as well: they are negative
    // where char is signed and above '~' where it is not.
    for (char c : *text)
        if (c <= ' ' || c > '~') return std::nullopt;
    return text;
}

// The figures of one policy folder.
CpuClockReading ReadPolicy(int dir) {
    CpuClockReading r;
    r.currentMhz = Khz(dir, "scaling_cur_freq");
    // Also reached when scaling_cur_freq exists but does not hold a plain number.
    if (!r.currentMhz) r.currentMhz = Khz(dir, "cpuinfo_cur_freq");
    r.minMhz = Khz(dir, "cpuinfo_min_freq");
    r.maxMhz = Khz(dir, "cpuinfo_max_freq");
    r.baseMhz = Khz(dir, "base_frequency");
    r.governor = Governor(dir);
    return r;
}

// The target of the cpuN/cpufreq link ("../cpufreq/policy0"), or the name
// itself for a folder in its place.
std::string PolicyKey(int root, const std::string& name) {
    char target[256];
    // readlinkat writes no terminating zero, so the length comes from n, and a target that fills
    // the buffer may have been cut. The name returned instead differs for each processor, so such
    // a processor is read by itself.
    const ssize_t n = ::readlinkat(root, name.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return name;
    return std::string(target, static_cast<std::size_t>(n));
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "1234.567": digits, at most one point, digits; read as strtod reads it
// (the value Python's float() gives the same text).
std::optional<double> ParseMhz(std::string_view text) {
    // A second point, a sign or an exponent ends in the last branch, though strtod would take the
    // latter two; "." alone passes the loop and fails for want of a digit.
    bool point = false, digits = false;
    if (text.empty() || text.size() > 24) return std::nullopt;
    for (char c : text) {
        if (c == '.' && !point)
            point = true;
        else if (c >= '0' && c <= '9')
            digits = true;
        else
            return std::nullopt;
    }
    if (!digits) return std::nullopt;
    // The view is not zero-terminated, which strtod needs, hence the copy.
    return std::strtod(std::string(text).c_str(), nullptr);
}

}  // namespace

std::vector<std::pair<int, double>> ParseCpuinfoMhz(std::string_view text) {
    std::vector<std::pair<int, double>> out;
    // The number waiting for its clock: "processor : 2" sets it, and the next "cpu MHz : 1234.567"
    // yields (2, 1234.567). A number that is malformed or too large clears it, so that the clock
    // after it is not given to the processor before.
    std::optional<int> processor;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed; the empty view then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = Trimmed(line.substr(0, colon)), value = Trimmed(line.substr(colon + 1));
        if (key == "processor") {
            std::uint64_t n = 0;
            processor = ParseDecimal(value, &n) && n <= static_cast<std::uint64_t>(kMaxCpuNumber)
                            ? std::optional<int>(static_cast<int>(n))
                            : std::nullopt;
        } else if (key == "cpu MHz" && processor) {
            if (const auto mhz = ParseMhz(value)) out.emplace_back(*processor, *mhz);
            processor.reset();  // one figure a processor
        }
    }
    return out;
}

std::optional<double> ParseKhz(const std::string& text) {
    std::uint64_t khz = 0;
    if (!ParseDecimal(text, &khz)) return std::nullopt;
    // "2400000" gives 2400.0.
    return static_cast<double>(khz) / 1000.0;
}

std::optional<bool> ParseSwitch(const std::string& text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

ClockReading ReadCpufreq(const std::string& root, const std::string& cpuinfo) {
    ClockReading reading;
    const Folder folder(root);
    if (folder.fd() < 0) return reading;
    std::vector<std::int32_t> online;
    const auto list = Text(folder.fd(), "online", kListLimit);
    if (!list || !ParseCpuList(*list, &online)) online.clear();
    // The processors of one policy share its folder: read once.
    std::map<std::string, CpuClockReading> policies;
    bool any = false;  // a processor has a policy folder
    reading.cpus.reserve(online.size());
    for (const std::int32_t cpu : online) {
        const std::string name = "cpu" + std::to_string(cpu) + "/cpufreq";
        const std::string key = PolicyKey(folder.fd(), name);
        auto it = policies.find(key);
        if (it == policies.end()) {
            // O_PATH is enough for a folder that only serves as the base of relative paths and is
            // not listed.
            const int dir = ::openat(folder.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            CpuClockReading r;
            if (dir >= 0) {
                r = ReadPolicy(dir);
                ::close(dir);
                any = true;
            }
            // An empty reading is kept too, so a folder that failed to open is not tried again for
            // the same key.
            it = policies.emplace(key, r).first;
        }
        // A copy, because the kept reading serves the policy's other processors and must not take
        // this one's number.
        CpuClockReading r = it->second;
        r.cpu = cpu;
        reading.cpus.push_back(std::move(r));
    }
    // Without cpufreq the kernel's own figure of the clock now.
    if (!any && !reading.cpus.empty() && !cpuinfo.empty()) {
        const FileText text = ReadRegularFile(cpuinfo, kCpuinfoLimit);
        if (text.read() && !text.truncated) {
            std::map<int, double> mhz;
            // emplace keeps the first figure where a number occurs twice.
            for (const auto& [n, v] : ParseCpuinfoMhz(text.text)) mhz.emplace(n, v);
            for (CpuClockReading& r : reading.cpus)
                if (const auto found = mhz.find(r.cpu); found != mhz.end()) r.currentMhz = found->second;
        }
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
