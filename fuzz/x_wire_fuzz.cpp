// The X server's replies as the display client reads them: the first byte
// picks the reader (modulo 9; for the set-up, its ninths the screen: the set-up, a message header, QueryExtension, the
// RandR version, resources, primary output, output, CRTC or monitors), the rest is the reply, in a buffer of exactly
// its size so that a read past it is caught. Whatever the bytes, every list read lies inside the reply and the monitors
// made of them hold only what the replies said.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/posix/x11/x_wire.h"

using namespace hostcaps::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t which = data[0] % 9;
    const std::vector<std::uint8_t> reply(data + 1, data + size);
    const std::uint8_t* bytes = reply.data();
    const std::size_t length = reply.size();
    switch (which) {
        case 0: {
            XScreenFacts facts;
            const int screen = data[0] / 9 % 4;
            if (length >= 8 && XSetupReplySize(bytes) == length &&
                ParseXSetupReply(bytes, length, screen, &facts) == XSetupResult::kAccepted) {
                if (facts.width == 0 || facts.height == 0 || facts.rootDepth < 1 || facts.rootDepth > 32) std::abort();
                if (facts.bitsPerPixel != 0 && facts.bitsPerPixel < facts.rootDepth) std::abort();
            }
            break;
        }
        case 1:
            if (length >= 32) {
                const XMessageHeader header = ReadXMessageHeader(bytes);
                if (header.size < 32) std::abort();
            }
            break;
        case 2: {
            bool present = false;
            std::uint8_t opcode = 0;
            ParseXQueryExtension(bytes, length, &present, &opcode);
            std::uint32_t major = 0, minor = 0, primary = 0;
            ParseRandrVersion(bytes, length, &major, &minor);
            ParseRandrOutputPrimary(bytes, length, &primary);
            break;
        }
        case 3: {
            RandrResources resources;
            if (ParseRandrResources(bytes, length, &resources) &&
                32 + 4 * (resources.crtcs.size() + resources.outputs.size()) + 32 * resources.modes.size() > length)
                std::abort();
            for (const RandrModeInfo& mode : resources.modes)
                if (RandrRefreshHz(mode) < 0) std::abort();
            break;
        }
        case 4: {
            RandrOutput output;
            if (ParseRandrOutputInfo(bytes, length, &output) && 36 + output.name.size() > length) std::abort();
            break;
        }
        case 5: {
            RandrCrtc crtc;
            if (ParseRandrCrtcInfo(bytes, length, &crtc) && RandrRotationDegrees(crtc.rotation) > 270) std::abort();
            break;
        }
        case 6: {
            std::vector<RandrMonitor> monitors;
            if (ParseRandrMonitors(bytes, length, &monitors)) {
                std::size_t used = 32;
                for (const RandrMonitor& m : monitors) used += 24 + 4 * m.outputs.size();
                if (used > length) std::abort();
            }
            break;
        }
        default: {
            // The monitors made of an output and a CRTC reply read from the
            // halves of the input.
            const std::size_t half = length / 2;
            RandrOutputAnswer output;
            output.id = 1;
            output.answered = ParseRandrOutputInfo(bytes, half, &output.info);
            RandrCrtcAnswer crtc;
            crtc.id = output.info.crtc;
            crtc.answered = ParseRandrCrtcInfo(bytes + half, length - half, &crtc.info);
            const std::vector<RandrScreenMonitor> made = ComposeRandrMonitors(1, {output}, {crtc}, {}, {});
            if (made.size() > 1) std::abort();
            for (const RandrScreenMonitor& m : made)
                if (m.width == 0 || m.height == 0 || !m.primary) std::abort();
            break;
        }
    }
    return 0;
}
