// The DirectDraw 7 object that stands in for DirectDraw where the system has
// none: the mode, capability and memory queries that the display snapshot
// makes, answered from what the system's own sources report. The system's
// folder (platform/<os>/) provides the two sources: the display's current
// mode (DisplayModeSource), read once when the object is made, and the
// adapter's video memory (VideoMemorySource), read at the object's first
// memory query.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display.h"

namespace hostcaps::platform {

// A display's current mode, as DirectDraw's mode description gives it.
struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    // Masks of a true- or direct-colour format; all zero otherwise.
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    bool paletted = false;  // 8 bits per pixel through a colour map
};

// A byte count as DirectDraw gives it: 4 GiB and more read as the largest
// unsigned 32-bit value.
constexpr std::uint32_t ClampToUint32(std::uint64_t bytes) {
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

namespace standin {

// The display adapter's local video memory, in bytes; zeros where nothing
// reports it.
struct VideoMemory {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};

// The adapter's memory report for one DirectDraw object.
class VideoMemorySource {
public:
    virtual ~VideoMemorySource() = default;
    // Asked at most once, at the object's first memory query.
    virtual VideoMemory Read() = 0;
};

// The display of the active display driver, for one create.
class DisplayModeSource {
public:
    virtual ~DisplayModeSource() = default;
    // Reads the display's current mode; false when no display answers.
    virtual bool ReadMode(DisplayMode* mode) = 0;
    // The memory report of the adapter behind that display, for the object
    // made from the mode just read; null when out of memory.
    virtual std::unique_ptr<VideoMemorySource> NewVideoMemorySource() = 0;
};

// DirectDrawCreateEx as DirectDraw answers it, for the active display driver
// only: the arguments are checked as DirectDraw checks them, then the mode
// is read from the source and an object of one reference is made over it.
// kDdErrNoDirectDrawHw, *object null, when the source reads no mode;
// kDdErrOutOfMemory when the object cannot be made.
HRESULT CreateDirectDraw(DisplayModeSource& display, const GUID* driver, IDirectDraw7** object, const GUID& iid,
                         void* outer);

}  // namespace standin
}  // namespace hostcaps::platform
