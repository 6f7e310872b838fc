/*
 * Turns one raw memory reading into the record callers see. Plain figures are copied across, then
 * the control groups are searched for their tightest limit, and that limit and the job's go one by
 * one through the same step, which keeps the tightest and works out what is usable under it.
 * Results are built in a local record, so nothing carries over between calls.
 */
#include "core/memory/memory_facts.h"

#include <algorithm>
#include <limits>

namespace hostcaps::memory {

namespace {

// Empty means no limit here: an empty found changes nothing, and an empty least takes whatever is
// found.
void Least(std::optional<std::uint64_t>* least, const std::optional<std::uint64_t>& found) {
    if (found && (!*least || *found < **least)) *least = found;
}

std::optional<double> Fraction(const std::optional<double>& percent) {
    // Written as a negated >= so that NaN, which fails the comparison, comes out empty like a
    // negative figure.
    if (!percent || !(*percent >= 0)) return std::nullopt;
    return std::min(*percent, 100.0) / 100.0;
}

// What can still be charged under limit when used is charged, of which
// inactive is file cache that reclaim frees first.
std::uint64_t Headroom(std::uint64_t limit, std::uint64_t used, std::uint64_t inactive) {
    // The min keeps the unsigned subtraction from wrapping when inactive exceeds used. With limit
    // 100, used 90 and inactive 30, held is 60 and the headroom 40.
    const std::uint64_t held = used - std::min(inactive, used);
    return held >= limit ? 0 : limit - held;
}

}  // namespace

std::uint64_t V1NoLimit(std::uint64_t pageSize) {
    const std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (pageSize == 0) return max;
    return max / pageSize * pageSize;
}

Memory MemoryFromReading(const platform::MemoryReading& r) {
    Memory m;
    m.total_bytes = r.total;
    m.available_bytes = r.available;
    m.swap_total_bytes = r.swapTotal;
    m.swap_free_bytes = r.swapFree;
    m.page_size = r.pageSize;
    for (const platform::HugePageReading& h : r.hugePages) m.huge_pages.push_back({h.size, h.total, h.free});
    m.transparent_huge_pages = r.transparentHugePages;
    for (const platform::NumaNodeReading& n : r.nodes)
        m.numa_nodes.push_back({n.node, n.total, n.free, n.cpus, n.distances});

    // The control groups: the least limit on the way up, and the group that sets it.
    const std::uint64_t noLimit = V1NoLimit(r.pageSize);
    const auto limitOf = [noLimit](const platform::GroupMemoryReading& g, const std::optional<std::uint64_t>& v) {
        // Only v1 groups use the sentinel, so a v2 limit passes through however large it is.
        return v && !g.v2 && *v >= noLimit ? std::nullopt : v;
    };
    std::optional<std::uint64_t> groupLimit;
    const platform::GroupMemoryReading* limiting = nullptr;
    for (const platform::GroupMemoryReading& g : r.groups) {
        const std::optional<std::uint64_t> limit = limitOf(g, g.limit);
        // Strictly less, so among equal limits the group met first stays the limiting one, and its
        // usage is the one counted.
        if (limit && (!groupLimit || *limit < *groupLimit)) {
            groupLimit = limit;
            limiting = &g;
        }
        Least(&m.high_bytes, g.high);
        Least(&m.swap_limit_bytes, g.swapMax);
    }
    if (!r.groups.empty()) {
        const platform::GroupMemoryReading& own = r.groups.front();
        const std::optional<std::uint64_t> hierarchical = limitOf(own, own.hierarchicalLimit);
        // On a tie the group already found keeps its place, since its own usage is measured
        // against that limit.
        if (hierarchical && (!groupLimit || *hierarchical < *groupLimit)) {
            groupLimit = hierarchical;
            limiting = &own;
        }
    }

    // The candidates for what holds: the physical memory, the group's
    // limit, the job's limits.
    m.usable_bytes = m.available_bytes;
    const auto consider = [&m](const char* by, std::uint64_t limit, const std::optional<std::uint64_t>& used,
                               std::uint64_t inactive) {
        // Ties keep the earlier candidate, so at equal limits the cgroup wins over the job, and
        // the job's process limit over its job limit.
        if (m.limit_bytes && *m.limit_bytes <= limit) return;  // a tighter limit was found
        m.limit_bytes = limit;
        m.used_bytes = used;
        std::optional<std::uint64_t> headroom;
        if (used) headroom = Headroom(limit, *used, inactive);
        // The limit is known but not how much of it is taken, so any usable figure set earlier
        // must go.
        if (!headroom) {
            m.usable_bytes.reset();
            m.limited_by = by;
        } else if (!m.available_bytes || *headroom < *m.available_bytes) {
            m.usable_bytes = headroom;
            m.limited_by = by;
        } else {
            // The limit leaves more room than the machine has: with 8 GiB available and 10 GiB of
            // headroom, usable is 8 GiB, while limit_bytes still reports the limit.
            m.usable_bytes = m.available_bytes;
            m.limited_by = "physical";
        }
    };
    // limiting is set together with groupLimit, so it is never null here.
    if (groupLimit) consider("cgroup", *groupLimit, limiting->current, limiting->inactiveFile.value_or(0));
    if (!r.groupsComplete) {
        // A group's limit may be missing: what is usable is unknown, not the host's.
        m.usable_bytes.reset();
        m.limited_by = "cgroup";
    }
    if (r.job) {
        if (r.job->processLimit) consider("job", *r.job->processLimit, r.job->processUsed, 0);
        if (r.job->jobLimit) consider("job", *r.job->jobLimit, r.job->jobUsed, 0);
    }

    m.pressure = Fraction(!r.groups.empty() && r.groups.front().pressure ? r.groups.front().pressure : r.pressure);
    return m;
}

Memory ReadMemory() { return MemoryFromReading(platform::Memory().Read()); }

}  // namespace hostcaps::memory
