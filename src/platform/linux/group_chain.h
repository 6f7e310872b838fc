// The chain of control-group folders the memory and load readers read: for
// one controller, the folders from the process's group up to the root of its
// hierarchy at its mount (as far as this process sees it), and whether it is
// cgroup v2 or v1.
//
// ADAPTER, to be switched at merge: the chains are found here from
// mountinfo and /proc/self/cgroup with the discovery of cgroup_limits.h
// (CgroupPath) and a small mount scan of its own, because that discovery
// keeps only the v1 hierarchies of cpu and cpuset. FindGroupChain is the one
// function to replace with the shared discovery's chain per controller; the
// readers (memory_linux.h) take any chain of folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostcaps::platform::linux_cgroup {

struct GroupChain {
    bool v2 = false;
    std::vector<std::string> paths;  // the process's group first
};

// The chain of the v1 hierarchy that carries controller ("memory", "cpu",
// "cpuacct"), else of the v2 hierarchy; empty paths when the process is in
// neither. Paths are below root ("" for the real files).
GroupChain FindGroupChain(std::string_view mountinfo, std::string_view procCgroup, const std::string& root,
                          const char* controller);

}  // namespace hostcaps::platform::linux_cgroup
