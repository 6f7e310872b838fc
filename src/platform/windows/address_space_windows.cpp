// Address-space reservations on Windows: VirtualAlloc MEM_RESERVE takes the
// addresses (in units of the allocation granularity, 64 KiB), MEM_COMMIT
// backs pages with zero-filled memory, VirtualFree MEM_DECOMMIT gives the
// memory back while the addresses stay reserved, MEM_RELEASE ends the
// reservation.
#include "platform/address_space.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

class WindowsAddressSpace final : public AddressSpaceServices {
public:
    std::size_t PageBytes() override { return Info().dwPageSize; }
    std::size_t ReserveUnitBytes() override { return Info().dwAllocationGranularity; }

    void* Reserve(std::size_t bytes) override { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

    bool Commit(void* start, std::size_t bytes) override {
        return ::VirtualAlloc(start, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
    }

    void Release(void* start, std::size_t bytes) override { ::VirtualFree(start, bytes, MEM_DECOMMIT); }

    void Free(void* start, std::size_t /*bytes*/) override { ::VirtualFree(start, 0, MEM_RELEASE); }

private:
    static const ::SYSTEM_INFO& Info() {
        static const ::SYSTEM_INFO info = [] {
            ::SYSTEM_INFO i{};
            ::GetSystemInfo(&i);
            return i;
        }();
        return info;
    }
};

}  // namespace

AddressSpaceServices& NativeAddressSpace() {
    static WindowsAddressSpace space;
    return space;
}

}  // namespace hostcaps::platform
