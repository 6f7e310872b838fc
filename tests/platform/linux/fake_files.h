// A folder of fake files for the readers that take a root (sysfs, the
// control groups, /proc/self): made under /tmp, removed with the object.
#pragma once

#include <string>

namespace hostcaps::testing {

class FakeFiles {
public:
    FakeFiles();
    ~FakeFiles();
    FakeFiles(const FakeFiles&) = delete;
    FakeFiles& operator=(const FakeFiles&) = delete;

    const std::string& root() const { return root_; }

    // Writes path (below the root; its folders made as needed), rewriting an
    // existing file in place so that a descriptor already open sees the text.
    void Write(const std::string& path, const std::string& text) const;

private:
    std::string root_;
};

}  // namespace hostcaps::testing
