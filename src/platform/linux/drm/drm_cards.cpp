/*
 * Walks the DRM class folder and turns each cardN entry with an openable device folder into a
 * DrmCard. The device folder is held open by descriptor and its attributes are read relative to
 * it, so they come from one device even if the link changes meanwhile. An attribute that is
 * missing, cut short or malformed leaves its own field empty and does not drop the card.
 * ParseCount is the strict number reader beneath the ids and the memory figures.
 */
#include "platform/linux/drm/drm_cards.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

constexpr std::size_t kAttributeLimit = 127;  // no attribute read here is longer

// The attributes of one device folder, read relative to it.
class DeviceFolder {
public:
    // O_PATH gives a descriptor that serves as a base for openat and readlinkat but cannot itself
    // be read. O_DIRECTORY makes the open fail on anything that is not a folder; callers must test
    // open() first.
    explicit DeviceFolder(const std::string& path) : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~DeviceFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The descriptor has one owner; a copy would close it twice.
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    std::optional<std::string> Text(const std::string& name) const {
        const FileText file = ReadRegularFileAt(fd_, name.c_str(), kAttributeLimit);
        // A text cut at the limit is no value: a number without its last digits would still parse,
        // as a wrong number.
        if (!file.read() || file.truncated) return std::nullopt;
        return TrimTrailingSpace(file.text);
    }

    std::optional<std::uint64_t> Count(const std::string& name, bool allowHex) const {
        const auto text = Text(name);
        if (!text) return std::nullopt;
        return ParseCount(*text, allowHex);
    }

    // A PCI id attribute ("0x1002"): 16 bits, as PCI's ids are.
    std::optional<std::uint32_t> Id(const char* name) const {
        const auto text = Text(name);
        // The prefix is required because ParseCount would read a bare "1002" as decimal; "0x1002"
        // gives 4098.
        if (!text || text->size() < 3 || (*text)[0] != '0' || ((*text)[1] != 'x' && (*text)[1] != 'X'))
            return std::nullopt;
        const auto value = ParseCount(*text, true);
        if (!value || *value > 0xFFFFu) return std::nullopt;
        return static_cast<std::uint32_t>(*value);
    }

private:
    int fd_;
};

// The number N of a "cardN" entry; connector entries ("card0-DP-1") and
// anything else give nothing.
std::optional<unsigned long> CardNumber(const char* name) {
    if (std::strncmp(name, "card", 4) != 0) return std::nullopt;
    const char* digits = name + 4;
    if (*digits < '0' || *digits > '9') return std::nullopt;
    for (const char* p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return std::nullopt;
    // strtoul reports a number too large for unsigned long through errno alone, which a success
    // does not reset, so it is cleared first.
    errno = 0;
    const unsigned long n = std::strtoul(digits, nullptr, 10);
    if (errno != 0) return std::nullopt;
    return n;
}

// The last component of a symbolic link's target, or empty.
std::string LinkName(int folder, const char* path) {
    char target[4096];
    // readlinkat writes no terminating NUL, so the length comes from its result. A result that
    // fills the buffer may have been cut and is treated as no link.
    const ssize_t n = ::readlinkat(folder, path, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    std::string text(target, static_cast<std::size_t>(n));
    while (text.size() > 1 && text.back() == '/') text.pop_back();  // "../drivers/vc4/" is vc4
    // "../../../0000:03:00.0" gives "0000:03:00.0"; a target without a slash is its own last
    // component.
    const std::size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The DRIVER= line of the device's uevent, where the device folder has no
// driver link.
std::string UeventDriver(const DeviceFolder& device) {
    const auto uevent = device.Text("uevent");
    if (!uevent) return {};
    std::size_t start = 0;
    while (start < uevent->size()) {
        std::size_t end = uevent->find('\n', start);
        if (end == std::string::npos) end = uevent->size();
        if (uevent->compare(start, 7, "DRIVER=") == 0 && end > start + 7) {
            std::string name = uevent->substr(start + 7, end - start - 7);
            // The explicit length keeps the NUL in the set of refused characters; the literal
            // alone would end before it.
            const bool plain = name.find_first_of(std::string("/\0", 2)) == std::string::npos;
            return plain ? name : std::string();
        }
        start = end + 1;
    }
    return {};
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "dddd:bb:dd.f", as the kernel names a PCI function.
bool IsPciAddress(const std::string& name) {
    // Each x stands for a hex digit, and the other characters must match exactly. The size is
    // checked first, so the loop stays inside both strings.
    static const char kForm[] = "xxxx:xx:xx.x";
    if (name.size() != sizeof kForm - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (kForm[i] == 'x' ? !IsHex(name[i]) : name[i] != kForm[i]) return false;
    return true;
}

// xe's video memory: the sum over the device's tiles, each of which has
// memory of its own.
std::optional<std::uint64_t> ReadTileMemory(const DeviceFolder& device) {
    // The device's own descriptor is O_PATH and cannot be listed, so the folder is opened again
    // through it for reading. Once fdopendir succeeds the stream owns this descriptor and closedir
    // closes it; if it fails, the descriptor is closed by hand.
    const int listing = ::openat(device.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) ::close(listing);
        return std::nullopt;
    }
    // Stays empty until a tile gives a figure, so that "no tile said" differs from a sum of zero.
    std::optional<std::uint64_t> sum;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "tile", 4) != 0 || e->d_name[4] < '0' || e->d_name[4] > '9') continue;
        const auto bytes = device.Count(std::string(e->d_name) + "/physical_vram_size_bytes", true);
        if (!bytes) continue;
        const std::uint64_t before = sum.value_or(0);
        // Unsigned addition wraps, so a sum smaller than what it started from has overflowed and
        // is held at the maximum. Two tiles of 8589934592 bytes give 17179869184.
        sum = before + *bytes < before ? UINT64_MAX : before + *bytes;
    }
    closedir(dir);
    return sum;
}

}  // namespace

std::optional<std::uint64_t> ParseCount(const std::string& text, bool allowHex) {
    const std::string trimmed = TrimTrailingSpace(text);
    int base = 10;
    std::size_t start = 0;
    // A bare "0x" is too short to pass as hex; it is then read as decimal, where the x refuses it.
    if (allowHex && trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
        base = 16;
        start = 2;
    }
    if (start >= trimmed.size()) return std::nullopt;
    // strtoull would accept leading white space, a sign or a second 0x, so the characters are
    // checked before it sees them. What is left for errno is a value beyond 64 bits.
    for (std::size_t i = start; i < trimmed.size(); ++i)
        if (base == 16 ? !IsHex(trimmed[i]) : (trimmed[i] < '0' || trimmed[i] > '9')) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(trimmed.c_str() + start, &end, base);
    if (errno != 0 || *end != 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

std::vector<DrmCard> ReadDrmCards(const std::string& root) {
    std::vector<DrmCard> cards;
    DIR* dir = opendir(root.c_str());
    if (!dir) return cards;
    while (dirent* e = readdir(dir)) {
        const auto number = CardNumber(e->d_name);
        if (!number) continue;
        const std::string link = root + "/" + e->d_name + "/device";
        // The open follows the link to the device, while LinkName below reads the link's own
        // target, whose last component is the PCI address for a PCI card.
        const DeviceFolder device(link);  // a device folder, not a file or a FIFO in its place
        if (!device.open()) continue;
        DrmCard card;
        card.number = *number;
        const std::string address = LinkName(AT_FDCWD, link.c_str());
        if (IsPciAddress(address)) card.pciAddress = address;
        card.vendorId = device.Id("vendor");
        card.deviceId = device.Id("device");
        card.driver = LinkName(device.fd(), "driver");
        if (card.driver.empty()) card.driver = UeventDriver(device);
        const auto boot = device.Text("boot_vga");
        card.boot = boot && *boot == "1";
        card.vramTotal = device.Count("mem_info_vram_total", false);
        // The tiles are asked only where the single total is missing, and only for xe, whose
        // folder layout ReadTileMemory expects.
        if (!card.vramTotal && card.driver == "xe") card.vramTotal = ReadTileMemory(device);
        card.vramUsed = device.Count("mem_info_vram_used", false);
        card.sharedTotal = device.Count("mem_info_gtt_total", false);
        cards.push_back(std::move(card));
    }
    closedir(dir);
    // readdir gives entries in no set order. Sorting by number rather than by name puts card2
    // before card10.
    std::sort(cards.begin(), cards.end(), [](const DrmCard& a, const DrmCard& b) { return a.number < b.number; });
    return cards;
}

std::optional<bool> IsIntegrated(const DrmCard& card) {
    // An unknown vendor compares unequal to 0x8086, so it also gives no answer, as does an Intel
    // device without a PCI address.
    if (card.vendorId != 0x8086u || card.pciAddress.empty()) return std::nullopt;
    return card.pciAddress == "0000:00:02.0";
}

}  // namespace hostcaps::platform
