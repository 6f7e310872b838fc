// The AMX tile data permission on Linux: arch_prctl(ARCH_GET_XCOMP_PERM)
// and, when asked, ARCH_REQ_XCOMP_PERM for the tile data state.
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "platform/cpu_sources.h"

namespace hostcaps::platform {

namespace {

constexpr int kArchGetXcompPerm = 0x1022;
constexpr int kArchReqXcompPerm = 0x1023;
constexpr unsigned kTileDataComponent = 18;

class LinuxStatePermission final : public ExtendedStatePermission {
public:
    bool TileDataPermitted(bool request) override {
#if defined(SYS_arch_prctl)
        std::uint64_t permitted = 0;
        if (syscall(SYS_arch_prctl, kArchGetXcompPerm, &permitted) != 0)
            return errno == EINVAL;  // a kernel without the permission
        if (permitted & (std::uint64_t{1} << kTileDataComponent)) return true;
        if (!request) return false;
        if (syscall(SYS_arch_prctl, kArchReqXcompPerm, static_cast<unsigned long>(kTileDataComponent)) != 0)
            return false;
        permitted = 0;
        return syscall(SYS_arch_prctl, kArchGetXcompPerm, &permitted) == 0 &&
               (permitted & (std::uint64_t{1} << kTileDataComponent)) != 0;
#else
        (void)request;
        return false;  // 32-bit processes have no tile state
#endif
    }
};

}  // namespace

ExtendedStatePermission& NativeExtendedStatePermission() {
    static LinuxStatePermission permission;
    return permission;
}

}  // namespace hostcaps::platform
