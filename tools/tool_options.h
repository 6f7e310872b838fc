// What the native tools share: the options every one of them answers
// (--help and -h, /? on Windows, --version: status 0) and the end of their
// output on stdout, which fails with one line on stderr when what was
// written did not all arrive.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace hostcaps::tools {

enum class StandardOption { kNone, kHelp, kVersion };

inline StandardOption FindStandardOption(const char* argument) {
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) return StandardOption::kHelp;
#if defined(_WIN32)
    if (std::strcmp(argument, "/?") == 0) return StandardOption::kHelp;
#endif
    if (std::strcmp(argument, "--version") == 0) return StandardOption::kVersion;
    return StandardOption::kNone;
}

// The tool's name and the package's version, as `hostcaps --version` shows it.
inline std::string VersionLine(const char* program) { return std::string(program) + " " + HOSTCAPS_VERSION + "\n"; }

// Standard output, remembering the first error of a write or of the final
// flush. A stream that is not buffered (msvcrt's under Wine) fails in the
// write itself; a buffered one may fail only in the flush.
class CheckedOutput {
public:
    void Write(const std::string& text) {
        errno = 0;
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
            error_ = errno != 0 ? errno : EIO;
    }

    // 0 when everything written reached stdout; else "PROGRAM: write
    // error: REASON" on stderr and 1.
    int Finish(const char* program) {
        errno = 0;
        if (error_ == 0 && std::fflush(stdout) != 0) error_ = errno != 0 ? errno : EIO;
        if (error_ == 0 && std::ferror(stdout)) error_ = EIO;
        if (error_ == 0) return 0;
        std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error_));
        return 1;
    }

private:
    int error_ = 0;
};

}  // namespace hostcaps::tools
