// The parts of the X protocol that the display stand-in reads and writes
// itself, as pure functions over bytes: the connection set-up (request and
// reply) and the RandR replies. Every length and count a server sends is
// checked against the bytes it sent before anything is read; a reply that
// does not hold what it claims is refused, never read past.
//
// All multi-byte fields are in the client's byte order: the set-up request
// asks for it, and the server answers the whole connection in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostcaps::platform {

// The set-up request in this machine's byte order, protocol 11.0, with the
// authorization (name and data may be empty).
std::vector<std::uint8_t> XSetupRequest(const std::string& authName, const std::string& authData);

// A core QueryExtension request for the extension's name.
std::vector<std::uint8_t> XQueryExtensionRequest(const std::string& name);

// Bytes of the whole set-up reply, from its first 8 bytes: 8 + 4 x length.
std::size_t XSetupReplySize(const std::uint8_t header[8]);

// What the stand-in takes from the set-up for one screen.
struct XScreenFacts {
    std::uint32_t root = 0;
    std::uint16_t width = 0;  // the screen's size in pixels
    std::uint16_t height = 0;
    std::uint8_t rootDepth = 0;
    std::uint32_t bitsPerPixel = 0;  // of the pixmap format of the root depth; 0: none listed
    std::uint8_t visualClass = 0;    // of the root visual (4 TrueColor, 5 DirectColor, 3 PseudoColor, ...)
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

enum class XSetupResult {
    kAccepted,      // *out filled
    kRefused,       // the server refused the connection (failed, or asks to authenticate)
    kMalformed,     // sizes or counts that do not fit, or limits no server has
    kNoSuchScreen,  // the server has fewer screens
};

// Reads a complete set-up reply (size bytes, as XSetupReplySize gave them).
XSetupResult ParseXSetupReply(const std::uint8_t* data, std::size_t size, int screen, XScreenFacts* out);

// Bytes of a reply from its header: 32 + 4 x length (the size libxcb hands
// a reply in).
std::size_t XReplySize(const void* reply);

// RandR replies. Each returns false for a reply too short for what it
// claims to hold.
bool ParseRandrVersion(const void* reply, std::size_t size, std::uint32_t* major, std::uint32_t* minor);

struct RandrResources {
    std::uint32_t configTimestamp = 0;
    std::vector<std::uint32_t> crtcs;
    std::vector<std::uint32_t> outputs;
};
// GetScreenResources and GetScreenResourcesCurrent share one layout.
bool ParseRandrResources(const void* reply, std::size_t size, RandrResources* out);

bool ParseRandrOutputPrimary(const void* reply, std::size_t size, std::uint32_t* output);

struct RandrOutput {
    std::uint32_t crtc = 0;
    std::uint8_t connection = 2;  // 0 connected, 1 disconnected, 2 unknown
};
bool ParseRandrOutputInfo(const void* reply, std::size_t size, RandrOutput* out);

struct RandrCrtc {
    std::uint32_t mode = 0;  // 0: off
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};
bool ParseRandrCrtcInfo(const void* reply, std::size_t size, RandrCrtc* out);

// The outputs and CRTCs as asked, each with whether its reply came.
struct RandrOutputAnswer {
    std::uint32_t id = 0;
    bool answered = false;
    RandrOutput info;
};
struct RandrCrtcAnswer {
    std::uint32_t id = 0;
    bool answered = false;
    RandrCrtc info;
};

// The mode of the primary output's CRTC (whatever the output's connection
// state), else of the first connected output whose CRTC is on, in the
// order of the outputs. False when none has one.
bool ChooseRandrMode(std::uint32_t primary, const std::vector<RandrOutputAnswer>& outputs,
                     const std::vector<RandrCrtcAnswer>& crtcs, std::uint32_t* width, std::uint32_t* height);

}  // namespace hostcaps::platform
