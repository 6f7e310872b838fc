// Which address-space services are in use.
#include "platform/address_space.h"

namespace hostcaps::platform {

AddressSpaceServices& AddressSpace() { return ScopedAddressSpace::InUse(NativeAddressSpace()); }

}  // namespace hostcaps::platform
