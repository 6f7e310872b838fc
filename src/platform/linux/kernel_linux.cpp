// The kernel services on Linux: dlopen beneath the loader policy, the
// monotonic clock, and the scheduler for the thread priority.
#include <dlfcn.h>
#include <limits.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "platform/loader.h"

namespace hostcaps::platform {

namespace {

// The working directory when this library was loaded, so that a module
// loaded through a relative path still reports its full path later.
std::string LoadTimeDirectory() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) return buf;
    return std::string();
}
const std::string g_loadDirectory = LoadTimeDirectory();

// The scheduling calls name the calling thread by 0 (Linux keeps the policy,
// the real-time priority and the nice value per thread), which stays right
// in a forked child and costs no gettid.
constexpr pid_t kCallingThread = 0;

// The scheduling state of a thread, saved exactly so that it is put back
// exactly after the measurement.
struct SchedState {
    int policy = SCHED_OTHER;
    sched_param param{};
    int nice = 0;
};

bool ReadSchedState(pid_t tid, SchedState* out) {
    const int policy = sched_getscheduler(tid);
    if (policy < 0) return false;
    out->policy = policy;
    if (sched_getparam(tid, &out->param) != 0) return false;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) return false;
    out->nice = nice;
    return true;
}

// Whether this thread's nice value may differ from the one saved last:
// raising to a real-time policy leaves it alone, so putting the saved state
// back after that needs no setpriority.
thread_local bool t_niceChanged = false;
thread_local SchedState t_savedState;

void ApplySchedState(pid_t tid, const SchedState& s, bool setNice) {
    sched_setscheduler(tid, s.policy, &s.param);
    if ((s.policy == SCHED_OTHER || s.policy == SCHED_BATCH || s.policy == SCHED_IDLE) && setNice)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), s.nice);
}

// The highest real-time priority where permitted, else the lowest nice
// value the process may set.
void RaiseToHighest(pid_t tid) {
    static const int fifoMaximum = sched_get_priority_max(SCHED_FIFO);
    sched_param rt{};
    rt.sched_priority = fifoMaximum;
    if (rt.sched_priority > 0 && sched_setscheduler(tid, SCHED_FIFO, &rt) == 0) return;
    t_niceChanged = true;
    rlimit lim{};
    int lowest = 0;
    if (getrlimit(RLIMIT_NICE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        lowest = 20 - static_cast<int>(lim.rlim_cur);
    if (lim.rlim_cur == RLIM_INFINITY) lowest = -20;
    for (int nice = -20; nice <= 19; ++nice) {
        if (nice < lowest) continue;
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return;
    }
}

class LinuxKernel final : public PolicyLoaderKernel {
public:
    std::string ModulePath(const void* module) override {
        if (module == nullptr) {
            char buf[PATH_MAX];
            const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
            if (n <= 0) return std::string();
            return std::string(buf, static_cast<std::size_t>(n));
        }
        Dl_info info{};
        if (dladdr(module, &info) == 0 || !info.dli_fname || !*info.dli_fname) return std::string();
        std::string path = info.dli_fname;
        if (path[0] != '/' && !g_loadDirectory.empty()) path = g_loadDirectory + "/" + path;
        return path;
    }

    // CLOCK_MONOTONIC_RAW in 100 ns ticks.
    bool CounterFrequency(std::int64_t* frequency) override {
        if (!frequency) return false;
        *frequency = 10000000;
        return true;
    }

    bool ReadCounter(std::int64_t* count) override {
        if (!count) return false;
        timespec ts{};
        if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) return false;
        *count = static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
        return true;
    }

    bool SaveThreadPriority() override {
        SchedState s;
        if (!ReadSchedState(kCallingThread, &s)) return false;
        t_savedState = s;
        t_niceChanged = false;
        return true;
    }

    void RaiseThreadPriority() override { RaiseToHighest(kCallingThread); }

    void RestoreThreadPriority() override {
        ApplySchedState(kCallingThread, t_savedState, t_niceChanged);
        t_niceChanged = false;
    }
};

// dlopen beneath the loader's policy: the file's own symbols stay local.
class DlopenLoader final : public SystemLoader {
public:
    LibraryHandle Open(const std::string& fileName) override {
        return static_cast<LibraryHandle>(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
    }
    LibraryEntry Symbol(LibraryHandle library, const char* exportName) override {
        void* sym = dlsym(library, exportName);
        LibraryEntry entry = nullptr;
        static_assert(sizeof entry == sizeof sym, "function and data pointers differ in size");
        std::memcpy(&entry, &sym, sizeof entry);
        return entry;
    }
    bool Close(LibraryHandle library) override { return dlclose(library) == 0; }
};

}  // namespace

KernelServices& NativeKernel() {
    static LinuxKernel kernel;
    return kernel;
}

SystemLoader& NativeSystemLoader() {
    static DlopenLoader loader;
    return loader;
}

// Linux has no libraries of its own for the loader to answer by name.
void RegisterPlatformBuiltinLibraries() {}

}  // namespace hostcaps::platform
