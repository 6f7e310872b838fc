// Temperatures on Windows: none. The sensors Windows knows of are read
// through WMI's ACPI thermal zone class, which needs administrator rights,
// or the thermal zone performance counters, which few machines fill; neither
// is read, so the list is empty.
#include "platform/thermal_source.h"

namespace hostcaps::platform {

namespace {

class WindowsThermalSource final : public ThermalSource {
public:
    ThermalReading Read() override { return {}; }
};

}  // namespace

ThermalSource& NativeThermalSource() {
    static WindowsThermalSource source;
    return source;
}

}  // namespace hostcaps::platform
