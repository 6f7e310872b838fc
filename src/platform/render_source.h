// The classic display record's figures where the system keeps them in one
// service of its own: DirectDraw 7 on Windows (platform/windows/
// render_ddraw.cpp). Every other system has none, and the core composes the
// record from the monitor and adapter sources. Tests install a fake with
// ScopedRenderSource. Plain data, no OS type.
#pragma once

#include <cstdint>

#include "platform/scoped_override.h"

namespace hostcaps::platform {

// The record's six figures as the service gives them, bit for bit.
struct RenderFigures {
    std::uint32_t width = 0, height = 0, bitsPerPixel = 0;
    std::uint32_t vramSize = 0;                     // the driver's video memory
    std::uint32_t totalMemory = 0, freeMemory = 0;  // local video memory
};

enum class RenderAnswer {
    kNoService,    // the system keeps no such service
    kRead,         // the figures are the service's
    kUnavailable,  // the service could not be opened: no record
};

class RenderSource {
public:
    virtual ~RenderSource() = default;
    virtual RenderAnswer Read(RenderFigures* figures) = 0;
};

// The build platform's own source.
RenderSource& NativeRenderSource();

// The source in use: the native one unless a test installed another.
RenderSource& Renders();

using ScopedRenderSource = ScopedOverride<RenderSource>;

}  // namespace hostcaps::platform
