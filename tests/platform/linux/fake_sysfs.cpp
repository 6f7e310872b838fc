/*
 * Lays out cards below a temporary root with real folders, relative links and files or FIFOs. Add
 * makes the device folder first, since the driver link and the attribute files go inside it; cards
 * with the same address share that folder.
 */
#include "platform/linux/fake_sysfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace hostcaps::testing {

namespace {

// Makes each parent in turn: "/a/b" gives "/a", then "/a/b". Results are ignored because parents
// often exist already.
void MakeFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

}  // namespace

FakeSysfs::FakeSysfs() {
    char tmpl[] = "/tmp/hostcaps-sysfs-XXXXXX";
    root_ = mkdtemp(tmpl);
    MakeFolders(root_ + "/drm");
}

FakeSysfs::~FakeSysfs() { std::system(("rm -rf '" + root_ + "'").c_str()); }

void FakeSysfs::Add(const FakeCard& card) {
    const std::string entry = root_ + "/drm/" + card.entry;
    MakeFolders(entry);
    std::string device = entry + "/device";
    if (card.address.empty()) {
        MakeFolders(device);
    } else {
        device = root_ + "/devices/" + card.address;
        MakeFolders(device);
        // A relative target is resolved from the folder holding the link, so from drm/card0 two
        // steps up reach the root.
        symlink(("../../devices/" + card.address).c_str(), (entry + "/device").c_str());
    }
    if (!card.driver.empty()) {
        MakeFolders(root_ + "/drivers/" + card.driver);
        symlink(("../../drivers/" + card.driver).c_str(), (device + "/driver").c_str());
    }
    for (const auto& [name, text] : card.files) {
        const std::string path = device + "/" + name;
        const std::size_t slash = path.find_last_of('/');
        // A name may have folders of its own, as "tile0/..." does.
        MakeFolders(path.substr(0, slash));
        if (text == "fifo")
            mkfifo(path.c_str(), 0600);
        else
            std::ofstream(path, std::ios::binary) << text;
    }
}

std::string FakeSysfs::WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace hostcaps::testing
