// The thread placement on Linux: the calling thread's affinity
// (sched_getaffinity, in a set as large as the kernel's), moved with
// sched_setaffinity and a yield.
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/linux/sysfs/online_cpus.h"
#include "platform/thread_placement.h"

namespace hostcaps::platform {

namespace {

// A processor set of the kernel's size: grown until the kernel takes it.
struct CpuSet {
    static constexpr int kFirstCount = 1024;
    static constexpr int kLastCount = 1 << 20;

    int count = 0;
    std::size_t bytes = 0;
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set{nullptr, [](cpu_set_t* s) { CPU_FREE(s); }};

    bool Resize(int n) {
        cpu_set_t* s = CPU_ALLOC(n);
        if (!s) return false;
        set.reset(s);
        count = n;
        bytes = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(bytes, set.get());
        return true;
    }

    // The calling thread's affinity.
    bool Read() {
        for (int n = count > 0 ? count : kFirstCount; n <= kLastCount; n *= 2) {
            if (n != count && !Resize(n)) return false;
            if (sched_getaffinity(0, bytes, set.get()) == 0) return true;
            if (errno != EINVAL) return false;
        }
        return false;
    }
};

thread_local CpuSet t_saved;
thread_local bool t_savedValid = false;

class LinuxPlacement final : public ThreadPlacement {
public:
    std::uint32_t ProcessorCount() override {
        // The online list, else the processors this thread may run on.
        std::size_t n = ReadOnlineCpus(kOnlineCpuList).count;
        if (n == 0) {
            CpuSet set;
            if (set.Read()) n = static_cast<std::size_t>(CPU_COUNT_S(set.bytes, set.set.get()));
        }
        return n > 0 ? static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)) : 1;
    }

    bool Allowed(std::vector<std::int32_t>* cpus, bool* everyOnline) override {
        cpus->clear();
        t_savedValid = t_saved.Read();
        if (!t_savedValid) return false;
        for (int cpu = 0; cpu < t_saved.count; ++cpu)
            if (CPU_ISSET_S(cpu, t_saved.bytes, t_saved.set.get())) cpus->push_back(cpu);
        // A thread may run on online processors only: the sets are equal
        // when they are as many. An online list that cannot be read says
        // nothing against it.
        const std::size_t online = ReadOnlineCpus(kOnlineCpuList).count;
        if (everyOnline) *everyOnline = online == 0 || online == cpus->size();
        return !cpus->empty();
    }

    bool MoveTo(std::int32_t cpu) override {
        if (cpu < 0 || cpu >= CpuSet::kLastCount) return false;
        CpuSet one;
        if (!one.Resize(std::max(cpu + 1, t_saved.count > 0 ? t_saved.count : 1))) return false;
        CPU_SET_S(cpu, one.bytes, one.set.get());
        if (sched_setaffinity(0, one.bytes, one.set.get()) != 0) return false;
        sched_yield();
        return true;
    }

    void Restore() override {
        if (t_savedValid) sched_setaffinity(0, t_saved.bytes, t_saved.set.get());
    }
};

}  // namespace

ThreadPlacement& NativeThreadPlacement() {
    static LinuxPlacement placement;
    return placement;
}

}  // namespace hostcaps::platform
