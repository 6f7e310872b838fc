// A fake sysfs for the adapter readers: drm/<entry>/device linked to
// devices/<PCI address> (or a plain folder for a device without one), each
// device's driver link into drivers/, and a PCI ID database file beside.
#pragma once

#include <map>
#include <string>

namespace hostcaps::testing {

struct FakeCard {
    std::string entry;                         // "card0", "card0-DP-1", "renderD128"
    std::string address;                       // "0000:03:00.0"; empty: device/ is a plain folder
    std::string driver;                        // empty: no driver link
    std::map<std::string, std::string> files;  // below device/ ("tile0/physical_vram_size_bytes");
                                               // the text "fifo" makes a FIFO with no writer
};

class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    void Add(const FakeCard& card);
    // Writes a file beside the tree; its path.
    std::string WriteFile(const std::string& name, const std::string& text) const;
    std::string drm() const { return root_ + "/drm"; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

}  // namespace hostcaps::testing
