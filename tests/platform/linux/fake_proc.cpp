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
    // Rounded, since truncation would lose ticks: at 100 ticks per second, 0.29 s comes to
    // 28.999... and must give 29.
    return static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(sysconf(_SC_CLK_TCK))));
}

FakeProcTree::FakeProcTree() {
    char pattern[] = "/tmp/hostcaps-proc-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    root_ = pattern;
}

FakeProcTree::~FakeProcTree() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void FakeProcTree::Write(int pid, const std::string& name, char state, std::uint64_t utime, std::uint64_t stime,
                         std::uint64_t startTime) {
    const std::string dir = root_ + "/" + std::to_string(pid);
    std::filesystem::create_directories(dir);
    char line[1024];
    // utime and stime land in fields 14 and 15 and startTime in field 22, as proc(5) numbers them.
    std::snprintf(line, sizeof line,
                  "%d (%s) %c 1 %d %d 0 -1 4194304 120 0 0 0 %llu %llu 0 0 20 0 1 0 %llu 10485760 300 "
                  "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
                  pid, name.c_str(), state, pid, pid, static_cast<unsigned long long>(utime),
                  static_cast<unsigned long long>(stime), static_cast<unsigned long long>(startTime));
    // Rewritten in place, so a descriptor already open sees the new text.
    std::ofstream out(dir + "/stat", std::ios::binary | std::ios::trunc);
    out << line;
    WriteComm(pid, name + "\n");
}

void FakeProcTree::WriteComm(int pid, const std::string& text) {
    std::ofstream out(root_ + "/" + std::to_string(pid) + "/comm", std::ios::binary | std::ios::trunc);
    out << text;
}

void FakeProcTree::Remove(int pid) {
    std::error_code ignored;
    std::filesystem::remove_all(root_ + "/" + std::to_string(pid), ignored);
}

std::string ProcessNameBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        // A surrogate's three bytes: ED, then A0..BF, then a continuation byte.
        if (byte(0) == 0xED && i + 2 < text.size() && byte(1) >= 0xA0 && byte(1) <= 0xBF && (byte(2) & 0xC0) == 0x80) {
            // ED B2 80 gives 0xD000 | 0xC80 | 0 = 0xDC80, so the byte 0x80; ED A0 80 gives 0xD800,
            // so U+FFFD.
            const unsigned unit = 0xD000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            if (unit >= 0xDC80 && unit <= 0xDCFF)
                out.push_back(static_cast<char>(unit - 0xDC00));
            else
                out += "\xef\xbf\xbd";  // U+FFFD
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace hostcaps::testing
