// The thread-placement seam: which processors the calling thread may run
// on, and moving it onto one of them so that what it asks the processor
// (CPUID) is answered there. Every processor is reached, however many the
// system has. Tests install a fake with ScopedThreadPlacement.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

class ThreadPlacement {
public:
    virtual ~ThreadPlacement() = default;

    // The processors the system has online (at least 1).
    virtual std::uint32_t ProcessorCount() = 0;

    // The processors the calling thread may run on, in ascending order, and
    // whether they are every processor online; false when they cannot be
    // read. What is read is what Restore puts back.
    virtual bool Allowed(std::vector<std::int32_t>* cpus, bool* everyOnline) = 0;

    // Moves the calling thread onto that processor alone and lets it be
    // scheduled there; false when it cannot be moved there.
    virtual bool MoveTo(std::int32_t cpu) = 0;

    // Puts back the processors Allowed read last.
    virtual void Restore() = 0;
};

ThreadPlacement& NativeThreadPlacement();
ThreadPlacement& Placement();
using ScopedThreadPlacement = ScopedOverride<ThreadPlacement>;

}  // namespace hostcaps::platform
