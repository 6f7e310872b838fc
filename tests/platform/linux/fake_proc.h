// A /proc tree in a temporary folder: one <pid>/stat file per process, with
// the fields the provider reads, and a scripted monotonic clock.
#pragma once

#include <cstdint>
#include <string>

namespace hostcaps::testing {

class FakeProcTree {
public:
    FakeProcTree();
    ~FakeProcTree();
    FakeProcTree(const FakeProcTree&) = delete;
    FakeProcTree& operator=(const FakeProcTree&) = delete;

    // Writes (or rewrites in place) the stat file of pid. Times in ticks.
    void Write(int pid, const std::string& name, char state = 'S', std::uint64_t utime = 0, std::uint64_t stime = 0,
               std::uint64_t startTime = 1000);
    void Remove(int pid);

    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

// The scripted clock, in 100 ns units.
extern std::int64_t g_fakeNow;
std::int64_t FakeNow();

// Ticks of the stat file for a number of seconds.
std::uint64_t Ticks(double seconds);

}  // namespace hostcaps::testing
