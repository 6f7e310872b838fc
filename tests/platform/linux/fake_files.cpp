/*
 * Each object gets its own mkdtemp folder, so tests running at once do not collide; Write builds
 * paths below it, and the destructor deletes it all, taking an error_code so that a failed removal
 * does not throw.
 */
#include "platform/linux/fake_files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace hostcaps::testing {

FakeFiles::FakeFiles() {
    char pattern[] = "/tmp/hostcaps-files-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    root_ = pattern;
}

FakeFiles::~FakeFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void FakeFiles::Write(const std::string& path, const std::string& text) const {
    const std::filesystem::path full = std::filesystem::path(root_) / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace hostcaps::testing
