/*
 * Collects a screen's RandR state over an open connection by queueing requests in batches and
 * awaiting the answers in the same order. ReadRandrScreen first learns the extension's opcode,
 * then the version, resources, primary output and monitors, and finally asks about each distinct
 * output and CRTC. An X error reads as an empty reply, which skips that item, while a failed
 * connection or a malformed reply ends the whole read with false.
 */
#include "platform/posix/x11/x_randr.h"

#include <algorithm>
#include <unordered_set>

namespace hostcaps::platform {

namespace {

// The reply of a request queued earlier: true with *reply empty for an
// error; false when the connection failed.
bool Answer(XConnection& x, unsigned sequence, std::vector<std::uint8_t>* reply) {
    // The flag can be dropped: a real reply has at least 32 bytes, so an empty one already means
    // an error.
    bool error = false;
    return x.Await(sequence, reply, &error);
}

// The ids in their order, each once.
std::vector<std::uint32_t> Distinct(const std::vector<std::uint32_t>& ids) {
    std::vector<std::uint32_t> out;
    out.reserve(ids.size());
    std::unordered_set<std::uint32_t> seen;
    // A set remembers the ids seen, so long lists take linear time: 5, 7, 5 becomes 5, 7.
    for (std::uint32_t id : ids)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

}  // namespace

bool ReadRandrScreen(XConnection& x, std::uint32_t root, RandrScreen* out) {
    *out = RandrScreen();
    std::vector<std::uint8_t> reply;
    // The extension's query went with the set-up request: sequence 1.
    if (!Answer(x, 1, &reply)) return false;
    bool present = false;
    std::uint8_t randr = 0;
    if (reply.empty() || !ParseXQueryExtension(reply.data(), reply.size(), &present, &randr)) return false;
    if (!present) return true;

    // Round trip 1.
    const unsigned version = x.Queue(XExtensionRequest(randr, kRandrQueryVersion, {1, 6}));
    // All four requests are queued before the version is known, which saves a round trip; a server
    // that lacks one of them answers it with an error.
    const unsigned current = x.Queue(XExtensionRequest(randr, kRandrGetScreenResourcesCurrent, {root}));
    const unsigned primary = x.Queue(XExtensionRequest(randr, kRandrGetOutputPrimary, {root}));
    const unsigned monitors = x.Queue(XExtensionRequest(randr, kRandrGetMonitors, {root, XByteWord(1)}));
    if (!Answer(x, version, &reply)) return false;
    if (reply.empty()) return true;  // refused: no RandR to speak of
    std::uint32_t major = 0, minor = 0;
    if (!ParseRandrVersion(reply.data(), reply.size(), &major, &minor)) return false;
    const bool atLeast12 = major > 1 || (major == 1 && minor >= 2);

    RandrResources resources;
    bool haveResources = false;
    if (!Answer(x, current, &reply)) return false;
    if (!reply.empty()) {
        if (!ParseRandrResources(reply.data(), reply.size(), &resources)) return false;
        haveResources = true;
    }
    if (!Answer(x, primary, &reply)) return false;
    // On an error primary stays 0, which the choice of a mode takes as no primary output.
    if (!reply.empty() && !ParseRandrOutputPrimary(reply.data(), reply.size(), &out->primary)) return false;
    if (!Answer(x, monitors, &reply)) return false;
    if (!reply.empty() && !ParseRandrMonitors(reply.data(), reply.size(), &out->monitors)) return false;
    // Decided only after the batch's answers have been read, since Await accepts them only in
    // order. The reset drops a primary or monitors already stored.
    if (!atLeast12) {
        *out = RandrScreen();
        return true;
    }
    if (!haveResources) {
        // A 1.2 server: the older request.
        const unsigned older = x.Queue(XExtensionRequest(randr, kRandrGetScreenResources, {root}));
        if (!Answer(x, older, &reply)) return false;
        if (reply.empty()) return true;
        if (!ParseRandrResources(reply.data(), reply.size(), &resources)) return false;
    }
    // Set once the resources are held; the early returns above with true leave it false.
    out->present = true;
    out->modes = std::move(resources.modes);

    // Round trip 2: every output and every CRTC, each once however often
    // the server lists it.
    const std::vector<std::uint32_t> outputIds = Distinct(resources.outputs);
    const std::vector<std::uint32_t> crtcIds = Distinct(resources.crtcs);
    // Sized before the requests go out, so that index i ties an id, its request and its answer
    // together.
    out->outputs.resize(outputIds.size());
    out->crtcs.resize(crtcIds.size());
    std::vector<unsigned> outputRequests, crtcRequests;
    outputRequests.reserve(outputIds.size());
    crtcRequests.reserve(crtcIds.size());
    for (std::size_t i = 0; i < outputIds.size(); ++i) {
        out->outputs[i].id = outputIds[i];
        // The timestamp from the resources reply goes back to the server with each query, tying it
        // to the configuration in which the ids were listed.
        outputRequests.push_back(
            x.Queue(XExtensionRequest(randr, kRandrGetOutputInfo, {outputIds[i], resources.configTimestamp})));
    }
    for (std::size_t i = 0; i < crtcIds.size(); ++i) {
        out->crtcs[i].id = crtcIds[i];
        crtcRequests.push_back(
            x.Queue(XExtensionRequest(randr, kRandrGetCrtcInfo, {crtcIds[i], resources.configTimestamp})));
    }
    // The first Answer sends the whole batch. Outputs come before CRTCs here because they were
    // queued first.
    for (std::size_t i = 0; i < out->outputs.size(); ++i) {
        if (!Answer(x, outputRequests[i], &reply)) return false;
        // An error leaves answered false, so the entry keeps its id and is passed over later; a
        // reply that does not parse fails the read.
        if (!reply.empty() &&
            !(out->outputs[i].answered = ParseRandrOutputInfo(reply.data(), reply.size(), &out->outputs[i].info)))
            return false;
    }
    for (std::size_t i = 0; i < out->crtcs.size(); ++i) {
        if (!Answer(x, crtcRequests[i], &reply)) return false;
        if (!reply.empty() &&
            !(out->crtcs[i].answered = ParseRandrCrtcInfo(reply.data(), reply.size(), &out->crtcs[i].info)))
            return false;
    }
    return true;
}

}  // namespace hostcaps::platform
