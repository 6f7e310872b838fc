#include "core/usage/cpu_usage.h"

#include <climits>
#include <cmath>

#include "core/usage/named_process.h"

namespace hostcaps::usage {

namespace {

// Single precision on purpose: the product is formed in double from the
// single-precision constant, so a mean of 50 gives 0.4999999888241291.
constexpr float kUsageScale = 0.01f;
constexpr double kFailure = -1.0;

// A percentage as a whole percent, capped at 100.
std::int32_t WholePercent(double percent) {
    if (percent > 100.0) percent = 100.0;
    const long long v = std::llround(percent);
    return static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : v);
}

}  // namespace

std::size_t Utf16Length(std::string_view instance) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < instance.size(); ++i) {
        const auto b = static_cast<unsigned char>(instance[i]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte
        units += (b & 0xF8) == 0xF0 ? 2 : 1;
    }
    // A pair of surrogates written as two three-byte sequences is one
    // character beyond U+FFFF, two units either way.
    return units;
}

bool Rate(const platform::ProcessTimeReading& a, const platform::ProcessTimeReading& b, double* percent) {
    if (!a.valid || !b.valid || a.process != b.process) return false;
    if (b.time <= a.time || b.processorTime < a.processorTime) return false;
    *percent = 100.0 * static_cast<double>(b.processorTime - a.processorTime) / static_cast<double>(b.time - a.time);
    return true;
}

CPUUsage::CPUUsage(std::optional<std::string_view> name) {
    if (!name || name->empty() || Utf16Length(*name) > kInstanceNameLimit) return;
    source_ = OpenProcessTime(platform::Processes(), *name);
}

void CPUUsage::RestartRing() {
    next_ = 0;
    oldest_ = 0;
    count_ = 0;
}

double CPUUsage::GetCPUUsage() {
    if (!source_) return kFailure;
    previous_ = current_;
    current_ = source_->Read();
    double percent = 0.0;
    if (!Rate(previous_, current_, &percent)) {
        // The readings held so far may be of the process before this one.
        RestartRing();
        return kFailure;
    }
    const std::int32_t latest = WholePercent(percent);
    ring_[next_] = current_;
    count_ = count_ + 1 < kRingSize ? count_ + 1 : kRingSize;
    next_ = (next_ + 1) % kRingSize;
    if (count_ == kRingSize) oldest_ = next_;
    // The mean of the rates between consecutive readings of the ring, oldest
    // first; every reading in it paired with the one before it.
    double sum = 0.0;
    int used = 0;
    for (int k = 0; k + 1 < count_; ++k) {
        double v = 0.0;
        if (!Rate(ring_[(oldest_ + k) % count_], ring_[(oldest_ + k + 1) % count_], &v)) continue;
        sum += v > 100.0 ? 100.0 : v;
        ++used;
    }
    const std::int32_t value = used > 0 ? WholePercent(sum / used) : latest;
    return static_cast<double>(value) * static_cast<double>(kUsageScale);
}

std::optional<double> CPUUsage::Read() {
    if (!source_) return std::nullopt;
    const platform::ProcessTimeReading previous = readBaseline_;
    readBaseline_ = source_->Read();
    double percent = 0.0;
    if (!Rate(previous, readBaseline_, &percent)) return std::nullopt;
    return percent / 100.0;
}

}  // namespace hostcaps::usage
