// The address-space seam: ranges of addresses that the process keeps for
// itself, and the memory behind them. A reserved range belongs to the caller
// until it is freed: no other mapping of the process (no allocator, no
// library, no later reservation) is placed inside it, whether its pages are
// committed or not. That is what lets the binding hand out record addresses
// that no later record ever takes (binding/record_arena.h).
//
// Linux: mmap of PROT_NONE pages, mprotect to commit, madvise(MADV_DONTNEED)
// or a PROT_NONE mapping over the pages to release (platform/linux).
// Windows: VirtualAlloc MEM_RESERVE and MEM_COMMIT, VirtualFree MEM_DECOMMIT
// and MEM_RELEASE (platform/windows).
#pragma once

#include <cstddef>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

class AddressSpaceServices {
public:
    virtual ~AddressSpaceServices() = default;

    // The unit of Commit and Release (the page size); every address and size
    // given to them is a multiple of it.
    virtual std::size_t PageBytes() = 0;

    // Reserves bytes (a multiple of ReserveUnitBytes) of addresses that are
    // not readable or writable and take no memory. Null when the address
    // space has no such free range (or the process may not have more).
    virtual void* Reserve(std::size_t bytes) = 0;

    // The granularity of Reserve's sizes and addresses (the page size on
    // Linux, 64 KiB on Windows).
    virtual std::size_t ReserveUnitBytes() = 0;

    // Makes pages of a reserved range readable and writable. Pages committed
    // for the first time, or again after Release, read as zero. False when
    // there is no memory for them; the pages are then as before.
    virtual bool Commit(void* start, std::size_t bytes) = 0;

    // Gives the memory of the pages back to the system; their contents are
    // lost. The addresses stay reserved for the caller; they may be neither
    // read nor written until committed again.
    virtual void Release(void* start, std::size_t bytes) = 0;

    // Ends the reservation of a whole range that Reserve returned: its
    // addresses may be given to any later mapping.
    virtual void Free(void* start, std::size_t bytes) = 0;
};

// The implementation of the build platform.
AddressSpaceServices& NativeAddressSpace();

// The services in use: the native ones unless a test installed others.
AddressSpaceServices& AddressSpace();

using ScopedAddressSpace = ScopedOverride<AddressSpaceServices>;

// Forwards every service to NativeAddressSpace(); fakes derive from it.
class ForwardingAddressSpace : public AddressSpaceServices {
public:
    std::size_t PageBytes() override { return NativeAddressSpace().PageBytes(); }
    void* Reserve(std::size_t bytes) override { return NativeAddressSpace().Reserve(bytes); }
    std::size_t ReserveUnitBytes() override { return NativeAddressSpace().ReserveUnitBytes(); }
    bool Commit(void* start, std::size_t bytes) override { return NativeAddressSpace().Commit(start, bytes); }
    void Release(void* start, std::size_t bytes) override { NativeAddressSpace().Release(start, bytes); }
    void Free(void* start, std::size_t bytes) override { NativeAddressSpace().Free(start, bytes); }
};

}  // namespace hostcaps::platform
