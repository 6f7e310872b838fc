// The process list over a /proc tree made from the input (fuzz/tree.h):
// ListProcesses, ReadProcess, and the core's ResolveInstance over the tree's
// table with the instance names
// that come before the first '\x02' (one per line, bytes as the kernel's
// names are, taken as the instance's UTF-8 whatever they hold), then a clock bound to what they
// found, read from the stat files.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/usage/instance_names.h"
#include "platform/linux/proc/proc_stat.h"
#include "platform/linux/proc/proc_time_source.h"
#include "platform/linux/proc/process_clock.h"
#include "tree.h"

using namespace hostcaps;
using namespace hostcaps::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FileTree tree;
    std::string_view names;
    const std::string_view described =
        fuzz::SplitFirst(std::string_view(reinterpret_cast<const char*>(data), size), '\x02', &names);
    const std::string& root = tree.Build(described);

    int previous = 0;
    for (const proc::ProcessEntry& entry : proc::ListProcesses(root)) {
        if (entry.pid <= previous) std::abort();  // in order of pid, each once
        previous = entry.pid;
        proc::ProcessEntry again;
        proc::ReadProcess(root, entry.pid, &again);
        usage::NameMatches(entry.name, entry.name, proc::kNameLimit);
    }
    proc::ProcProcessTimes times(root, false);
    while (!names.empty()) {
        std::string_view name;
        std::string_view rest = fuzz::SplitFirst(names, '\n', &name);
        if (name.data() == nullptr) {
            name = names;
            rest = std::string_view();
        }
        names = rest;
        proc::ProcessEntry found;
        if (usage::ResolveInstance(*times.Table(), name, &found)) {
            proc::ProcessClock clock;
            if (clock.Open(root, found, false)) {
                std::int64_t time = 0;
                clock.Read(&time);
            }
        }
    }
    return 0;
}
