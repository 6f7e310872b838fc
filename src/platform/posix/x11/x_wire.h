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
    int number = 0;  // the screen's number
    std::uint32_t root = 0;
    std::uint16_t width = 0;  // the screen's size in pixels
    std::uint16_t height = 0;
    std::uint16_t widthMm = 0;  // and in millimetres
    std::uint16_t heightMm = 0;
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

// Bytes of a reply from its header: 32 + 4 x length.
std::size_t XReplySize(const void* reply);

// A request of an extension: major opcode (from QueryExtension), minor
// opcode, then 32-bit words in this machine's byte order.
std::vector<std::uint8_t> XExtensionRequest(std::uint8_t major, std::uint8_t minor,
                                            const std::vector<std::uint32_t>& words);
// A 32-bit word whose first byte is `b` and the rest padding (a BOOL or
// CARD8 field followed by its pad).
std::uint32_t XByteWord(std::uint8_t b);

// What every reply, error and event starts with, read from its first 32
// bytes: the kind, the low 16 bits of the sequence number, and the bytes of
// the whole message (32 for errors and core events; 32 + 4 x length for
// replies and generic events).
struct XMessageHeader {
    enum class Kind { kError, kReply, kEvent } kind = Kind::kEvent;
    std::uint16_t sequence = 0;
    std::uint64_t size = 32;
};
XMessageHeader ReadXMessageHeader(const std::uint8_t header[32]);

// QueryExtension's reply.
bool ParseXQueryExtension(const void* reply, std::size_t size, bool* present, std::uint8_t* majorOpcode);

// RandR's minor opcodes of the requests the client makes.
enum RandrMinor : std::uint8_t {
    kRandrQueryVersion = 0,
    kRandrGetScreenResources = 8,
    kRandrGetOutputInfo = 9,
    kRandrGetCrtcInfo = 20,
    kRandrGetScreenResourcesCurrent = 25,
    kRandrGetOutputPrimary = 31,
    kRandrGetMonitors = 42,
};

// RandR replies. Each returns false for a reply too short for what it
// claims to hold.
bool ParseRandrVersion(const void* reply, std::size_t size, std::uint32_t* major, std::uint32_t* minor);

// A mode of the screen's resources: its size and timings.
struct RandrModeInfo {
    std::uint32_t id = 0;
    std::uint16_t width = 0, height = 0;
    std::uint32_t dotClock = 0;  // Hz
    std::uint16_t hTotal = 0, vTotal = 0;
    std::uint32_t flags = 0;  // RandR's mode flags (interlace 0x10, double scan 0x20, ...)
};
// The mode's vertical refresh in Hz from its dot clock and totals (a
// double-scan mode's vertical total counts twice, an interlaced mode's
// half); 0 when the mode has no timings.
double RandrRefreshHz(const RandrModeInfo& mode);

struct RandrResources {
    std::uint32_t configTimestamp = 0;
    std::vector<std::uint32_t> crtcs;
    std::vector<std::uint32_t> outputs;
    std::vector<RandrModeInfo> modes;
};
// GetScreenResources and GetScreenResourcesCurrent share one layout.
bool ParseRandrResources(const void* reply, std::size_t size, RandrResources* out);

bool ParseRandrOutputPrimary(const void* reply, std::size_t size, std::uint32_t* output);

// The most of an output's name that is kept (real names are a few bytes:
// "DP-1", "HDMI-A-1"; the reply may hold 65535).
constexpr std::size_t kLongestOutputName = 1024;

struct RandrOutput {
    std::uint32_t crtc = 0;
    std::uint8_t connection = 2;  // 0 connected, 1 disconnected, 2 unknown
    std::uint32_t widthMm = 0, heightMm = 0;
    std::string name;  // at most kLongestOutputName bytes of it
};
bool ParseRandrOutputInfo(const void* reply, std::size_t size, RandrOutput* out);

struct RandrCrtc {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    std::uint32_t mode = 0;      // 0: off
    std::uint16_t rotation = 1;  // RandR's rotation bits: 1 none, 2 90, 4 180, 8 270 (+ reflections)
};
// GetCrtcInfo's reply: x at 12, y at 14, width 16, height 18, mode 20,
// rotation 24.
bool ParseRandrCrtcInfo(const void* reply, std::size_t size, RandrCrtc* out);

// A monitor of RandR 1.5's list.
struct RandrMonitor {
    bool primary = false;
    bool automatic = false;  // made by the server for an output (its size in mm then a guess from the DPI)
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    std::uint32_t widthMm = 0, heightMm = 0;
    std::vector<std::uint32_t> outputs;
};
bool ParseRandrMonitors(const void* reply, std::size_t size, std::vector<RandrMonitor>* out);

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

// A monitor as the screen's RandR state shows it: an output with a CRTC
// that is on.
struct RandrScreenMonitor {
    std::string name;
    bool primary = false;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    double refreshHz = 0;                     // 0: the mode has no timings
    std::uint32_t widthMm = 0, heightMm = 0;  // 0: unknown
    std::uint32_t rotation = 0;               // degrees: 0, 90, 180 or 270
};

// Every output with a CRTC that is on (and answered), in the order of the
// outputs: its CRTC's place, size and rotation, its mode's refresh, its
// physical size (the output's, else that of a RandR 1.5 monitor set up for
// that output alone; never the size the server makes up for an automatic
// monitor), and whether it is the primary output (or, without
// one, the output of the primary monitor).
std::vector<RandrScreenMonitor> ComposeRandrMonitors(std::uint32_t primary,
                                                     const std::vector<RandrOutputAnswer>& outputs,
                                                     const std::vector<RandrCrtcAnswer>& crtcs,
                                                     const std::vector<RandrModeInfo>& modes,
                                                     const std::vector<RandrMonitor>& monitors);

// Degrees of RandR's rotation bits (reflections aside); 0 for none or
// several.
std::uint32_t RandrRotationDegrees(std::uint16_t rotation);

}  // namespace hostcaps::platform
