#include "platform/linux/x_wire.h"

#include <cstring>

namespace hostcaps::platform {

namespace {

// Little reader over a byte range: every read is checked against the end.
class Reader {
public:
    Reader(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    bool Has(std::size_t offset, std::size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    std::uint8_t U8(std::size_t offset) const { return data_[offset]; }
    std::uint16_t U16(std::size_t offset) const {
        std::uint16_t v;
        std::memcpy(&v, data_ + offset, sizeof v);
        return v;
    }
    std::uint32_t U32(std::size_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, data_ + offset, sizeof v);
        return v;
    }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0.
constexpr std::size_t Pad4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

void Append16(std::vector<std::uint8_t>* out, std::uint16_t v) {
    std::uint8_t bytes[2];
    std::memcpy(bytes, &v, sizeof bytes);
    out->insert(out->end(), bytes, bytes + 2);
}

void AppendPadded(std::vector<std::uint8_t>* out, const std::string& text) {
    out->insert(out->end(), text.begin(), text.end());
    // The padding is counted from the text's length, not from out's, so the text must start on a
    // 4-byte boundary. It does after the 12-byte set-up header, the padded name, and the 8-byte
    // QueryExtension header. A text of 18 bytes gets 2 zeros.
    out->resize(out->size() + Pad4(text.size()) - text.size(), 0);
}

bool LittleEndianHost() {
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Set-up reply: the fixed part after the 8-byte header.
constexpr std::size_t kSetupFixed = 40;
// Sizes in bytes of the records as sent. A depth's 8 bytes are only its header; its visuals follow
// it.
constexpr std::size_t kFormatSize = 8;
constexpr std::size_t kScreenSize = 40;
constexpr std::size_t kDepthSize = 8;
constexpr std::size_t kVisualSize = 24;
// The longest request the stand-in sends is 4 units; a server that takes
// less would make libxcb wait for BIG-REQUESTS in the middle of a send.
constexpr std::uint16_t kLeastRequestLength = 16;

}  // namespace

std::vector<std::uint8_t> XSetupRequest(const std::string& authName, const std::string& authData) {
    std::vector<std::uint8_t> out;
    // This byte tells the server how to read every later multi-byte field, and how to write its
    // own.
    out.push_back(LittleEndianHost() ? 'l' : 'B');
    out.push_back(0);
    Append16(&out, 11);  // protocol major version
    Append16(&out, 0);   // minor
    // The lengths go out unpadded; the server rounds them up itself to find the next field.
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
    // The length is in 4-byte units: 2 for the header, then the padded name. For "RANDR", 5 bytes
    // pad to 8, so 2 + 2 = 4 units, 16 bytes in all.
    Append16(&out, static_cast<std::uint16_t>(2 + Pad4(name.size()) / 4));
    Append16(&out, static_cast<std::uint16_t>(name.size()));
    Append16(&out, 0);
    AppendPadded(&out, name);
    return out;
}

std::size_t XSetupReplySize(const std::uint8_t header[8]) {
    std::uint16_t length;
    // The length is a 16-bit field, so the result is at most 8 + 4 x 65535 = 262148 bytes.
    std::memcpy(&length, header + 6, sizeof length);
    return 8 + 4 * static_cast<std::size_t>(length);
}

XSetupResult ParseXSetupReply(const std::uint8_t* data, std::size_t size, int screen, XScreenFacts* out) {
    const Reader r(data, size);
    if (!r.Has(0, 8) || XSetupReplySize(data) != size) return XSetupResult::kMalformed;
    if (r.U8(0) != 1) return XSetupResult::kRefused;  // 0 failed, 2 authenticate
    if (!r.Has(0, kSetupFixed)) return XSetupResult::kMalformed;
    const std::size_t vendorLength = r.U16(24);
    const std::uint16_t maxRequestLength = r.U16(26);
    const std::size_t screenCount = r.U8(28);
    const std::size_t formatCount = r.U8(29);
    if (maxRequestLength < kLeastRequestLength) return XSetupResult::kMalformed;

    std::size_t at = kSetupFixed + Pad4(vendorLength);
    if (!r.Has(at, formatCount * kFormatSize)) return XSetupResult::kMalformed;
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
        const std::uint32_t rootVisual = r.U32(screenAt + 32);
        facts.rootDepth = r.U8(screenAt + 38);
        for (std::size_t d = 0; d < depthCount; ++d) {
            if (!r.Has(at, kDepthSize)) return XSetupResult::kMalformed;
            const std::size_t visualCount = r.U16(at + 2);
            at += kDepthSize;
            if (!r.Has(at, visualCount * kVisualSize)) return XSetupResult::kMalformed;
            for (std::size_t v = 0; v < visualCount; ++v, at += kVisualSize) {
                if (r.U32(at) != rootVisual) continue;
                facts.visualClass = r.U8(at + 4);
                facts.redMask = r.U32(at + 8);
                facts.greenMask = r.U32(at + 12);
                facts.blueMask = r.U32(at + 16);
            }
        }
        if (static_cast<std::size_t>(screen) == s) {
            for (std::size_t f = 0; f < formatCount; ++f) {
                const std::size_t format = formats + f * kFormatSize;
                if (r.U8(format) == facts.rootDepth && r.U8(format + 1) > 0) {
                    facts.bitsPerPixel = r.U8(format + 1);
                    break;
                }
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
    // Reads bytes 4 to 7, so at least 8 bytes of the reply must be there.
    std::memcpy(&length, static_cast<const std::uint8_t*>(reply) + 4, sizeof length);
    return 32 + 4 * static_cast<std::size_t>(length);
}

bool ParseRandrVersion(const void* reply, std::size_t size, std::uint32_t* major, std::uint32_t* minor) {
    const Reader r(reply, size);
    // 16 bytes cover the two words at 8 and 12.
    if (!r.Has(0, 16)) return false;
    *major = r.U32(8);
    *minor = r.U32(12);
    return true;
}

bool ParseRandrResources(const void* reply, std::size_t size, RandrResources* out) {
    const Reader r(reply, size);
    if (!r.Has(0, 32)) return false;
    const std::size_t crtcCount = r.U16(16);
    const std::size_t outputCount = r.U16(18);
    if (!r.Has(32, 4 * (crtcCount + outputCount))) return false;
    out->configTimestamp = r.U32(12);
    out->crtcs.resize(crtcCount);
    out->outputs.resize(outputCount);
    for (std::size_t i = 0; i < crtcCount; ++i) out->crtcs[i] = r.U32(32 + 4 * i);
    for (std::size_t i = 0; i < outputCount; ++i) out->outputs[i] = r.U32(32 + 4 * (crtcCount + i));
    return true;
}

bool ParseRandrOutputPrimary(const void* reply, std::size_t size, std::uint32_t* output) {
    const Reader r(reply, size);
    // 12 bytes reach the end of the id at 8. An id of 0 means that no output is primary.
    if (!r.Has(0, 12)) return false;
    *output = r.U32(8);
    return true;
}

bool ParseRandrOutputInfo(const void* reply, std::size_t size, RandrOutput* out) {
    const Reader r(reply, size);
    if (!r.Has(0, 36)) return false;
    out->crtc = r.U32(12);
    out->connection = r.U8(24);
    return true;
}

bool ParseRandrCrtcInfo(const void* reply, std::size_t size, RandrCrtc* out) {
    const Reader r(reply, size);
    if (!r.Has(0, 32)) return false;
    out->width = r.U16(12);
    out->height = r.U16(14);
    out->mode = r.U32(16);
    return true;
}

namespace {

bool ModeOfCrtc(std::uint32_t crtc, const std::vector<RandrCrtcAnswer>& crtcs, std::uint32_t* width,
                std::uint32_t* height) {
    if (crtc == 0) return false;
    for (const RandrCrtcAnswer& c : crtcs) {
        if (c.id != crtc || !c.answered) continue;
        if (c.info.mode == 0 || c.info.width == 0 || c.info.height == 0) return false;
        *width = c.info.width;
        *height = c.info.height;
        return true;
    }
    return false;
}

}  // namespace

bool ChooseRandrMode(std::uint32_t primary, const std::vector<RandrOutputAnswer>& outputs,
                     const std::vector<RandrCrtcAnswer>& crtcs, std::uint32_t* width, std::uint32_t* height) {
    // A primary output that is unanswered or whose CRTC is off does not end the search; the
    // connected outputs are tried next.
    if (primary != 0) {
        for (const RandrOutputAnswer& o : outputs)
            if (o.id == primary && o.answered && ModeOfCrtc(o.info.crtc, crtcs, width, height)) return true;
    }
    for (const RandrOutputAnswer& o : outputs)
        if (o.answered && o.info.connection == 0 && ModeOfCrtc(o.info.crtc, crtcs, width, height)) return true;
    return false;
}

}  // namespace hostcaps::platform
