/*
 * Gathers processor facts from a sysfs tree and from the running process. The numbers ListCpus
 * finds are the ones ReadCpuFile turns back into folder names, and file contents come through
 * ReadPage, which reports failure as false. ReadHardwareCaps does not use sysRoot_, so it
 * describes the running machine even over another tree.
 */
#include "platform/linux/sysfs/arm64_system_linux.h"

#include <dirent.h>
#include <sys/auxv.h>

#include <algorithm>
#include <utility>

#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

// At most a page of a sysfs or device-tree file, as its bytes.
bool ReadPage(const std::string& path, std::string* text) {
    FileText file = ReadRegularFile(path, 4096);
    if (!file.read()) return false;
    *text = std::move(file.text);
    return true;
}

// "cpuN" with N a plain decimal number that fits: N, else -1.
std::int32_t CpuNumber(const char* name) {
    // The tests stop at the first mismatch, so a short name is not read past its terminator.
    // "cpufreq" fails at its fourth character.
    if (name[0] != 'c' || name[1] != 'p' || name[2] != 'u' || name[3] < '0' || name[3] > '9') return -1;
    std::int64_t n = 0;
    for (const char* p = name + 3; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        // Checked after each digit, so n cannot overflow its 64 bits however long the name is.
        if (n > 0x7FFFFFFF) return -1;
    }
    return static_cast<std::int32_t>(n);
}

}  // namespace

std::vector<std::int32_t> LinuxArm64System::ListCpus() {
    std::vector<std::int32_t> cpus;
    DIR* dir = ::opendir((sysRoot_ + "/devices/system/cpu").c_str());
    if (!dir) return cpus;
    while (const dirent* e = ::readdir(dir)) {
        const std::int32_t n = CpuNumber(e->d_name);
        if (n >= 0) cpus.push_back(n);
    }
    ::closedir(dir);
    // readdir promises no order; sorting the numbers puts cpu2 before cpu10.
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

bool LinuxArm64System::ReadCpuFile(std::int32_t cpu, const char* file, std::string* text) {
    if (cpu < 0) return false;
    return ReadPage(sysRoot_ + "/devices/system/cpu/cpu" + std::to_string(cpu) + "/" + file, text);
}

bool LinuxArm64System::ReadModel(std::string* text) {
    return ReadPage(sysRoot_ + "/firmware/devicetree/base/model", text);
}

Arm64HardwareCaps LinuxArm64System::ReadHardwareCaps() {
    Arm64HardwareCaps caps;
    caps.hwcap = getauxval(AT_HWCAP);
#if defined(AT_HWCAP2)
    caps.hwcap2 = getauxval(AT_HWCAP2);
#endif
    return caps;
}

Arm64SystemSource& NativeArm64System() {
    static LinuxArm64System system("/sys");
    return system;
}

}  // namespace hostcaps::platform
