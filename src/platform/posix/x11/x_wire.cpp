/*
 * Builds the bytes of X requests and parses the replies, without any input or output of its own.
 * The set-up request announces the host's byte order, so numbers are afterwards copied in and out
 * with memcpy and need no swapping. Parsers take a reply and its size, prove with Reader::Has that
 * a range lies inside it, and only then read its fields. The last functions combine parsed
 * outputs, CRTCs, modes and monitors into one screen mode or a list of monitors.
 */
#include "platform/posix/x11/x_wire.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace hostcaps::platform {

namespace {

// Little reader over a byte range: every read is checked against the end.
class Reader {
public:
    Reader(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    // Written with a subtraction so that a large offset or length cannot wrap: the first test
    // guarantees that size_ - offset is not negative. The U8 to I16 readers below do no check
    // themselves, so a caller must call Has for the range first.
    bool Has(std::size_t offset, std::size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    std::uint8_t U8(std::size_t offset) const { return data_[offset]; }
    std::uint16_t U16(std::size_t offset) const {
        std::uint16_t v;
        // A copy, not a cast, because a field may lie at an address unsuitable for its type.
        std::memcpy(&v, data_ + offset, sizeof v);
        return v;
    }
    std::uint32_t U32(std::size_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, data_ + offset, sizeof v);
        return v;
    }
    std::int16_t I16(std::size_t offset) const {
        std::int16_t v;
        std::memcpy(&v, data_ + offset, sizeof v);
        return v;
    }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Rounds up to a multiple of 4, the unit of X lengths: 5 becomes 8, and 8 stays 8.
constexpr std::size_t Pad4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

void Append16(std::vector<std::uint8_t>* out, std::uint16_t v) {
    std::uint8_t bytes[2];
    std::memcpy(bytes, &v, sizeof bytes);
    out->insert(out->end(), bytes, bytes + 2);
}

void Append32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &v, sizeof bytes);
    out->insert(out->end(), bytes, bytes + 4);
}

void AppendPadded(std::vector<std::uint8_t>* out, const std::string& text) {
    out->insert(out->end(), text.begin(), text.end());
    // out->size() already includes the text here, so only the padding is added: 18 bytes of text
    // get 2 zeros.
    out->resize(out->size() + Pad4(text.size()) - text.size(), 0);
}

// Looks at which byte of the number 1 comes first in memory.
bool LittleEndianHost() {
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Set-up reply: the fixed part after the 8-byte header.
constexpr std::size_t kSetupFixed = 40;
constexpr std::size_t kFormatSize = 8;
constexpr std::size_t kScreenSize = 40;
constexpr std::size_t kDepthSize = 8;
constexpr std::size_t kVisualSize = 24;
// The longest request the client sends is 4 units; a server that takes
// less is not one that X clients can talk to.
constexpr std::uint16_t kLeastRequestLength = 16;

// The depths X has (1 to 32 bits) and the bits per pixel its pixmap formats
// may give (a unit that holds the depth).
bool DepthX11Defines(std::uint8_t depth) { return depth >= 1 && depth <= 32; }
bool PixelUnitX11Defines(std::uint8_t bits, std::uint8_t depth) {
    // The unit must hold the depth: depth 24 passes with 24 or 32 bits, not with 16.
    return (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) && bits >= depth;
}

}  // namespace

// A fixed part of 12 bytes, then the two strings, each padded on its own. An 18-byte name with 16
// bytes of data gives 12 + 20 + 16 = 48 bytes. With both strings empty, the fixed part alone is
// sent.
std::vector<std::uint8_t> XSetupRequest(const std::string& authName, const std::string& authData) {
    std::vector<std::uint8_t> out;
    out.push_back(LittleEndianHost() ? 'l' : 'B');
    out.push_back(0);
    Append16(&out, 11);  // protocol major version
    Append16(&out, 0);   // minor
    Append16(&out, static_cast<std::uint16_t>(authName.size()));
    Append16(&out, static_cast<std::uint16_t>(authData.size()));
    Append16(&out, 0);
    AppendPadded(&out, authName);
    AppendPadded(&out, authData);
    return out;
}

std::vector<std::uint8_t> XQueryExtensionRequest(const std::string& name) {
    std::vector<std::uint8_t> out;
    out.push_back(98);  // QueryExtension
    out.push_back(0);
    // The length counts 4-byte units, including the two of the fixed part: a 5-letter name pads to
    // 8 bytes and gives 2 + 2 = 4 units.
    Append16(&out, static_cast<std::uint16_t>(2 + Pad4(name.size()) / 4));
    Append16(&out, static_cast<std::uint16_t>(name.size()));
    Append16(&out, 0);
    AppendPadded(&out, name);
    return out;
}

// The length field counts the 4-byte units after the header, so a value of 100 means 408 bytes in
// all. The caller must hold 8 bytes.
std::size_t XSetupReplySize(const std::uint8_t header[8]) {
    std::uint16_t length;
    std::memcpy(&length, header + 6, sizeof length);
    return 8 + 4 * static_cast<std::size_t>(length);
}

// Walks the reply in the order vendor, pixmap formats, then screens with their nested depths and
// visuals. Each part's position depends on the sizes before it, so nothing can be skipped without
// reading its count. *out is written only for the requested screen, and a later malformed screen
// still turns the result into kMalformed.
XSetupResult ParseXSetupReply(const std::uint8_t* data, std::size_t size, int screen, XScreenFacts* out) {
    const Reader r(data, size);
    if (!r.Has(0, 8) || XSetupReplySize(data) != size) return XSetupResult::kMalformed;
    // Tested before the fixed part is required, since a refusal may be shorter than that.
    if (r.U8(0) != 1) return XSetupResult::kRefused;  // 0 failed, 2 authenticate
    if (!r.Has(0, kSetupFixed)) return XSetupResult::kMalformed;
    const std::size_t vendorLength = r.U16(24);
    const std::uint16_t maxRequestLength = r.U16(26);
    const std::size_t screenCount = r.U8(28);
    const std::size_t formatCount = r.U8(29);
    if (maxRequestLength < kLeastRequestLength) return XSetupResult::kMalformed;

    // The vendor string is padded: a length of 21 puts the formats at 40 + 24 = 64.
    std::size_t at = kSetupFixed + Pad4(vendorLength);
    if (!r.Has(at, formatCount * kFormatSize)) return XSetupResult::kMalformed;
    // Remembered because the root depth that selects a format is known only once the screen is
    // reached.
    const std::size_t formats = at;
    at += formatCount * kFormatSize;

    // Every screen is walked, each of its depths and visuals inside the
    // reply, and the one asked for is kept.
    bool found = false;
    for (std::size_t s = 0; s < screenCount; ++s) {
        if (!r.Has(at, kScreenSize)) return XSetupResult::kMalformed;
        const std::size_t screenAt = at;
        const std::size_t depthCount = r.U8(at + 39);
        at += kScreenSize;
        XScreenFacts facts;
        facts.root = r.U32(screenAt);
        facts.width = r.U16(screenAt + 20);
        facts.height = r.U16(screenAt + 22);
        facts.widthMm = r.U16(screenAt + 24);
        facts.heightMm = r.U16(screenAt + 26);
        facts.number = static_cast<int>(s);
        const std::uint32_t rootVisual = r.U32(screenAt + 32);
        facts.rootDepth = r.U8(screenAt + 38);
        for (std::size_t d = 0; d < depthCount; ++d) {
            if (!r.Has(at, kDepthSize)) return XSetupResult::kMalformed;
            const std::size_t visualCount = r.U16(at + 2);
            at += kDepthSize;
            if (!r.Has(at, visualCount * kVisualSize)) return XSetupResult::kMalformed;
            // The step sits in the loop header so that the continue below still moves on to the
            // next visual.
            for (std::size_t v = 0; v < visualCount; ++v, at += kVisualSize) {
                if (r.U32(at) != rootVisual) continue;
                facts.visualClass = r.U8(at + 4);
                facts.redMask = r.U32(at + 8);
                facts.greenMask = r.U32(at + 12);
                facts.blueMask = r.U32(at + 16);
            }
        }
        // A negative screen converts to a huge value that matches none of the at most 255 screens,
        // which ends as kNoSuchScreen.
        if (static_cast<std::size_t>(screen) == s) {
            if (!DepthX11Defines(facts.rootDepth)) return XSetupResult::kMalformed;
            for (std::size_t f = 0; f < formatCount; ++f) {
                const std::size_t format = formats + f * kFormatSize;
                // The first format of the root's depth decides; if there is none, bitsPerPixel
                // keeps its default.
                if (r.U8(format) != facts.rootDepth) continue;
                if (!PixelUnitX11Defines(r.U8(format + 1), facts.rootDepth)) return XSetupResult::kMalformed;
                facts.bitsPerPixel = r.U8(format + 1);
                break;
            }
            if (facts.width == 0 || facts.height == 0) return XSetupResult::kMalformed;
            *out = facts;
            found = true;
        }
    }
    return found ? XSetupResult::kAccepted : XSetupResult::kNoSuchScreen;
}

std::size_t XReplySize(const void* reply) {
    std::uint32_t length;
    std::memcpy(&length, static_cast<const std::uint8_t*>(reply) + 4, sizeof length);
    return 32 + 4 * static_cast<std::size_t>(length);
}

std::vector<std::uint8_t> XExtensionRequest(std::uint8_t major, std::uint8_t minor,
                                            const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + 4 * words.size());
    out.push_back(major);
    out.push_back(minor);
    // One unit for the 4-byte header plus one for each word: a request with a single word has
    // length 2 and takes 8 bytes.
    Append16(&out, static_cast<std::uint16_t>(1 + words.size()));
    for (std::uint32_t w : words) Append32(&out, w);
    return out;
}

// Puts the byte first in memory, whatever the host's order, for requests whose word starts with a
// one-byte field. A plain 1 passed to Append32 on a big-endian host would send that byte last.
std::uint32_t XByteWord(std::uint8_t b) {
    const std::uint8_t bytes[4] = {b, 0, 0, 0};
    std::uint32_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

// Sorts a message by its first byte: 0 is an error, 1 a reply, anything else an event. Errors and
// ordinary events keep the header's default size; replies and generic events add the length they
// state.
XMessageHeader ReadXMessageHeader(const std::uint8_t header[32]) {
    const Reader r(header, 32);
    XMessageHeader h;
    h.sequence = r.U16(2);
    const std::uint8_t type = r.U8(0) & 0x7F;  // the high bit: an event sent by a client
    constexpr std::uint8_t kGenericEvent = 35;
    if (r.U8(0) == 0) {
        h.kind = XMessageHeader::Kind::kError;
    } else if (r.U8(0) == 1) {
        h.kind = XMessageHeader::Kind::kReply;
        // Computed in 64 bits so that the largest length gives 17179869212 and does not wrap to a
        // small size; the caller can then compare it with its limit.
        h.size = 32 + 4 * static_cast<std::uint64_t>(r.U32(4));
    } else {
        h.kind = XMessageHeader::Kind::kEvent;
        if (type == kGenericEvent) h.size = 32 + 4 * static_cast<std::uint64_t>(r.U32(4));
    }
    return h;
}

// The opcode is assigned by the server and becomes the first byte of each request to that
// extension; it has a meaning only when *present is true.
bool ParseXQueryExtension(const void* reply, std::size_t size, bool* present, std::uint8_t* majorOpcode) {
    const Reader r(reply, size);
    if (!r.Has(0, 32)) return false;
    *present = r.U8(8) != 0;
    *majorOpcode = r.U8(9);
    return true;
}

bool ParseRandrVersion(const void* reply, std::size_t size, std::uint32_t* major, std::uint32_t* minor) {
    const Reader r(reply, size);
    if (!r.Has(0, 16)) return false;
    *major = r.U32(8);
    *minor = r.U32(12);
    return true;
}

// Pixels per second divided by pixels per frame: a clock of 148500000 with totals of 2200 and 1125
// gives 60 Hz. Double scan draws each line twice and doubles the lines; interlace sends half of
// them per field, so the result is then the field rate. Totals or a clock of zero give 0 and avoid
// the division.
double RandrRefreshHz(const RandrModeInfo& mode) {
    constexpr std::uint32_t kInterlace = 0x10, kDoubleScan = 0x20;
    double vTotal = mode.vTotal;
    if (mode.flags & kDoubleScan) vTotal *= 2;
    if (mode.flags & kInterlace) vTotal /= 2;
    if (mode.dotClock == 0 || mode.hTotal == 0 || vTotal <= 0) return 0;
    return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * vTotal);
}

bool ParseRandrResources(const void* reply, std::size_t size, RandrResources* out) {
    constexpr std::size_t kModeInfoSize = 32;
    const Reader r(reply, size);
    if (!r.Has(0, 32)) return false;
    const std::size_t crtcCount = r.U16(16);
    const std::size_t outputCount = r.U16(18);
    const std::size_t modeCount = r.U16(20);
    const std::size_t namesLength = r.U16(22);
    // CRTC ids come first, then output ids, then the modes: 2 CRTCs and 3 outputs put the modes at
    // 32 + 20 = 52.
    const std::size_t modesAt = 32 + 4 * (crtcCount + outputCount);
    // Each part is checked before anything is resized, so the vectors cannot outgrow what the
    // reply really holds. The counts have 16 bits, so these sums cannot overflow.
    if (!r.Has(32, 4 * (crtcCount + outputCount)) || !r.Has(modesAt, kModeInfoSize * modeCount) ||
        !r.Has(modesAt + kModeInfoSize * modeCount, namesLength))
        return false;
    out->configTimestamp = r.U32(12);
    out->crtcs.resize(crtcCount);
    out->outputs.resize(outputCount);
    out->modes.resize(modeCount);
    for (std::size_t i = 0; i < crtcCount; ++i) out->crtcs[i] = r.U32(32 + 4 * i);
    for (std::size_t i = 0; i < outputCount; ++i) out->outputs[i] = r.U32(32 + 4 * (crtcCount + i));
    for (std::size_t i = 0; i < modeCount; ++i) {
        const std::size_t at = modesAt + kModeInfoSize * i;
        RandrModeInfo& m = out->modes[i];
        m.id = r.U32(at);
        m.width = r.U16(at + 4);
        m.height = r.U16(at + 6);
        m.dotClock = r.U32(at + 8);
        // The sync positions between these fields are not needed for the refresh rate and are
        // passed over.
        m.hTotal = r.U16(at + 16);
        m.vTotal = r.U16(at + 24);
        m.flags = r.U32(at + 28);
    }
    return true;
}

bool ParseRandrOutputPrimary(const void* reply, std::size_t size, std::uint32_t* output) {
    const Reader r(reply, size);
    if (!r.Has(0, 12)) return false;
    *output = r.U32(8);
    return true;
}

// Three id lists lie between the fixed part and the name. They are not kept, but their counts are
// needed to find the name: 1 CRTC, 2 modes and no clones put it at 36 + 12 = 48.
bool ParseRandrOutputInfo(const void* reply, std::size_t size, RandrOutput* out) {
    const Reader r(reply, size);
    if (!r.Has(0, 36)) return false;
    const std::size_t crtcCount = r.U16(26);
    const std::size_t modeCount = r.U16(28);
    const std::size_t cloneCount = r.U16(32);
    const std::size_t nameLength = r.U16(34);
    const std::size_t nameAt = 36 + 4 * (crtcCount + modeCount + cloneCount);
    if (!r.Has(36, nameAt - 36) || !r.Has(nameAt, nameLength)) return false;
    out->crtc = r.U32(12);
    out->widthMm = r.U32(16);
    out->heightMm = r.U32(20);
    out->connection = r.U8(24);
    const auto* bytes = static_cast<const char*>(reply);
    // The name's full length was checked above; only the kept copy is capped.
    out->name.assign(bytes + nameAt, std::min(nameLength, kLongestOutputName));
    return true;
}

bool ParseRandrCrtcInfo(const void* reply, std::size_t size, RandrCrtc* out) {
    const Reader r(reply, size);
    if (!r.Has(0, 32)) return false;
    const std::size_t outputCount = r.U16(28);
    const std::size_t possibleCount = r.U16(30);
    // The two output lists are not stored, but a reply too short for them is still refused.
    if (!r.Has(32, 4 * (outputCount + possibleCount))) return false;
    out->x = r.I16(12);
    out->y = r.I16(14);
    out->width = r.U16(16);
    out->height = r.U16(18);
    out->mode = r.U32(20);
    out->rotation = r.U16(24);
    return true;
}

// Entries vary in size, 24 bytes plus 4 for each output, so each one's start follows from the one
// before: two monitors of one output each end at 32 + 28 + 28 = 88. The list is built aside, and
// *out changes only on success.
bool ParseRandrMonitors(const void* reply, std::size_t size, std::vector<RandrMonitor>* out) {
    constexpr std::size_t kMonitorSize = 24;
    const Reader r(reply, size);
    if (!r.Has(0, 32)) return false;
    // A 32-bit claim by the server, so no memory is reserved from it.
    const std::uint32_t count = r.U32(12);
    const std::uint32_t outputsInAll = r.U32(16);
    std::size_t outputsSeen = 0;
    std::vector<RandrMonitor> monitors;
    std::size_t at = 32;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each monitor must be there before the next is looked for: a count
        // that claims more than the reply holds ends at the reply's end.
        if (!r.Has(at, kMonitorSize)) return false;
        const std::size_t outputCount = r.U16(at + 6);
        if (!r.Has(at + kMonitorSize, 4 * outputCount)) return false;
        RandrMonitor m;
        m.primary = r.U8(at + 4) != 0;
        m.automatic = r.U8(at + 5) != 0;
        m.x = r.I16(at + 8);
        m.y = r.I16(at + 10);
        m.width = r.U16(at + 12);
        m.height = r.U16(at + 14);
        m.widthMm = r.U32(at + 16);
        m.heightMm = r.U32(at + 20);
        m.outputs.resize(outputCount);
        for (std::size_t o = 0; o < outputCount; ++o) m.outputs[o] = r.U32(at + kMonitorSize + 4 * o);
        monitors.push_back(std::move(m));
        at += kMonitorSize + 4 * outputCount;
        outputsSeen += outputCount;
    }
    if (outputsSeen != outputsInAll) return false;  // the lists disagree with the count of their outputs
    *out = std::move(monitors);
    return true;
}

std::uint32_t RandrRotationDegrees(std::uint16_t rotation) {
    // The mask keeps the four rotation bits and drops the reflections above them: 0x12 becomes 2
    // and gives 90. No bit or several bits set fall to the default of 0.
    switch (rotation & 0x0F) {
        case 1:
            return 0;
        case 2:
            return 90;
        case 4:
            return 180;
        case 8:
            return 270;
        default:
            return 0;
    }
}

namespace {

// The answered CRTCs by id (the first answered one of an id), looked up in
// constant time: a server may list tens of thousands of outputs and CRTCs.
class CrtcIndex {
public:
    // emplace keeps the first entry of a repeated id. The index stores pointers into the caller's
    // vector, which must outlive it and stay unchanged.
    explicit CrtcIndex(const std::vector<RandrCrtcAnswer>& crtcs) {
        byId_.reserve(crtcs.size());
        for (const RandrCrtcAnswer& c : crtcs)
            if (c.answered) byId_.emplace(c.id, &c.info);
    }
    // The answered CRTC that is on, or null.
    const RandrCrtc* On(std::uint32_t crtc) const {
        // An output that no CRTC drives carries the id 0.
        if (crtc == 0) return nullptr;
        const auto found = byId_.find(crtc);
        if (found == byId_.end()) return nullptr;
        const RandrCrtc* c = found->second;
        // A CRTC that is off still answers, but without a mode or a size.
        if (c->mode == 0 || c->width == 0 || c->height == 0) return nullptr;
        return c;
    }

private:
    std::unordered_map<std::uint32_t, const RandrCrtc*> byId_;
};

bool ModeOfCrtc(std::uint32_t crtc, const CrtcIndex& crtcs, std::uint32_t* width, std::uint32_t* height) {
    const RandrCrtc* c = crtcs.On(crtc);
    if (!c) return false;
    *width = c->width;
    *height = c->height;
    return true;
}

}  // namespace

// Tries the primary output first, whatever its connection state, then takes the first connected
// output in the server's order. Either must have a CRTC that is on. When none has, the result is
// false and *width and *height are untouched.
bool ChooseRandrMode(std::uint32_t primary, const std::vector<RandrOutputAnswer>& outputs,
                     const std::vector<RandrCrtcAnswer>& crtcs, std::uint32_t* width, std::uint32_t* height) {
    const CrtcIndex index(crtcs);
    if (primary != 0) {
        for (const RandrOutputAnswer& o : outputs)
            if (o.id == primary && o.answered && ModeOfCrtc(o.info.crtc, index, width, height)) return true;
    }
    for (const RandrOutputAnswer& o : outputs)
        if (o.answered && o.info.connection == 0 && ModeOfCrtc(o.info.crtc, index, width, height)) return true;
    return false;
}

// Gives one entry for each answered output whose CRTC is on, in the order of the outputs. Outputs
// that share a CRTC each get an entry with the same position and size. The maps hold pointers into
// the arguments and are dropped on return.
std::vector<RandrScreenMonitor> ComposeRandrMonitors(std::uint32_t primary,
                                                     const std::vector<RandrOutputAnswer>& outputs,
                                                     const std::vector<RandrCrtcAnswer>& crtcs,
                                                     const std::vector<RandrModeInfo>& modes,
                                                     const std::vector<RandrMonitor>& monitors) {
    const CrtcIndex index(crtcs);
    std::unordered_map<std::uint32_t, const RandrModeInfo*> modeById;  // the last of an id, as listed
    modeById.reserve(modes.size());
    for (const RandrModeInfo& mode : modes) modeById[mode.id] = &mode;
    std::unordered_map<std::uint32_t, const RandrMonitor*> ownMonitor;  // of one output alone: the last
    // A monitor that spans several outputs describes none of them alone, so its size and primary
    // mark are not used.
    for (const RandrMonitor& monitor : monitors)
        if (monitor.outputs.size() == 1) ownMonitor[monitor.outputs[0]] = &monitor;
    std::vector<RandrScreenMonitor> out;
    for (const RandrOutputAnswer& o : outputs) {
        if (!o.answered) continue;
        const RandrCrtc* c = index.On(o.info.crtc);
        if (!c) continue;
        RandrScreenMonitor m;
        m.name = o.info.name;
        m.x = c->x;
        m.y = c->y;
        m.width = c->width;
        m.height = c->height;
        m.rotation = RandrRotationDegrees(c->rotation);
        const auto mode = modeById.find(c->mode);
        // A CRTC whose mode is not in the list keeps the default refresh rate, and the monitor is
        // still listed.
        if (mode != modeById.end()) m.refreshHz = RandrRefreshHz(*mode->second);
        m.widthMm = o.info.widthMm;
        m.heightMm = o.info.heightMm;
        const auto monitor = ownMonitor.find(o.id);
        const RandrMonitor* own = monitor != ownMonitor.end() ? monitor->second : nullptr;
        // If the output lacks either physical dimension, both are taken from its own monitor, so
        // width and height come from one source. Automatic monitors are not used for this.
        if ((m.widthMm == 0 || m.heightMm == 0) && own && !own->automatic) {
            m.widthMm = own->widthMm;
            m.heightMm = own->heightMm;
        }
        // The primary output's id decides when there is one; only without it does the monitor's
        // own mark count.
        m.primary = primary != 0 ? o.id == primary : own && own->primary;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace hostcaps::platform
