/*
 * Builds stat lines for made-up processes in a private temporary folder, one folder per pid. Tests
 * set g_fakeNow by hand and pass times through Ticks, so elapsed time and processor time are both
 * fixed by the test.
 */
#include "platform/linux/fake_proc.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace hostcaps::testing {

std::int64_t g_fakeNow = 0;
std::int64_t FakeNow() { return g_fakeNow; }

std::uint64_t Ticks(double seconds) {
    // Rounded, not cut: at 100 ticks a second, 0.29 s multiplies to just under 29 and would
    // otherwise give 28.
    return static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(sysconf(_SC_CLK_TCK))));
}

FakeProcTree::FakeProcTree() {
    char pattern[] = "/tmp/hostcaps-proc-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    root_ = pattern;
}

FakeProcTree::~FakeProcTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void FakeProcTree::Write(int pid, const std::string& name, char state, std::uint64_t utime, std::uint64_t stime,
                         std::uint64_t startTime) {
    const std::string dir = root_ + "/" + std::to_string(pid);
    std::filesystem::create_directories(dir);
    char line[1024];
    // The name goes in unescaped, so it may hold spaces or parentheses. The values passed for
    // utime, stime and startTime land in fields 14, 15 and 22.
    std::snprintf(line, sizeof line,
                  "%d (%s) %c 1 %d %d 0 -1 4194304 120 0 0 0 %llu %llu 0 0 20 0 1 0 %llu 10485760 300 "
                  "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
                  pid, name.c_str(), state, pid, pid, static_cast<unsigned long long>(utime),
                  static_cast<unsigned long long>(stime), static_cast<unsigned long long>(startTime));
    // Rewritten in place, so a descriptor already open sees the new text.
    std::ofstream out(dir + "/stat", std::ios::binary | std::ios::trunc);
    out << line;
}

void FakeProcTree::Remove(int pid) {
    std::error_code ignored;
    std::filesystem::remove_all(root_ + "/" + std::to_string(pid), ignored);
}

}  // namespace hostcaps::testing
