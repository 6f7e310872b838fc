// A /proc tree in a temporary folder: one <pid>/stat file per process, with
// the fields the provider reads, and a scripted monotonic clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
    // The comm file alone (Write writes it with the name and a newline).
    void WriteComm(int pid, const std::string& text);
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

// A process name's bytes from its text as tests/support/json_reader.h keeps
// it (a lone surrogate as its three bytes): a lone surrogate U+DC80..U+DCFF
// stands for the byte 0x80..0xFF, as Python's "surrogateescape" reads it,
// and any other lone surrogate for U+FFFD.
std::string ProcessNameBytes(std::string_view text);

}  // namespace hostcaps::testing
