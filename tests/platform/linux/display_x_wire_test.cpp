// The set-up and RandR replies read from bytes: what a well-formed reply
// gives, and every count or length that points past the bytes refused; the
// choice of the RandR mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/posix/x11/x_wire.h"

namespace hostcaps::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The three writers store a value at a byte offset without growing the buffer or checking the
// offset, so the vector must already be long enough. The wider two go through memcpy because
// record offsets need not suit the type's alignment, and they leave the value in the machine's own
// byte order.
void Put8(Bytes* b, std::size_t at, std::uint8_t v) { (*b)[at] = v; }
void Put16(Bytes* b, std::size_t at, std::uint16_t v) { std::memcpy(b->data() + at, &v, sizeof v); }
void Put32(Bytes* b, std::size_t at, std::uint32_t v) { std::memcpy(b->data() + at, &v, sizeof v); }

// Written out by SetupReply as a 24-byte record: id at 0, class at 4, the three masks at 8, 12 and
// 16. The remaining bytes stay zero.
struct Visual {
    std::uint32_t id;
    std::uint8_t visualClass;
    std::uint32_t red, green, blue;
};
// An 8-byte header with the number of visuals at offset 2, followed directly by the visuals. The
// count is taken from the vector, so a description cannot disagree with its own bytes.
struct Depth {
    std::uint8_t depth;
    std::vector<Visual> visuals;
};
// A 40-byte record followed by its depths, so its full length varies and the next screen can be
// found only by walking through this one.
struct Screen {
    std::uint32_t root;
    std::uint16_t width, height;
    std::uint32_t rootVisual;
    std::uint8_t rootDepth;
    std::vector<Depth> depths;
};

// A set-up reply as a server sends it (this machine's byte order).
Bytes SetupReply(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& formats, const std::vector<Screen>& screens,
                 const std::string& vendor = "Test vendor") {
    // 8 bytes of header and 32 of fixed fields. Everything after offset 40 has a variable length
    // and is appended in wire order: vendor, formats, screens.
    Bytes b(40, 0);
    Put8(&b, 0, 1);
    Put16(&b, 2, 11);
    // The unpadded length goes on the wire, and a reader has to round it up itself to find the
    // formats.
    Put16(&b, 24, static_cast<std::uint16_t>(vendor.size()));
    Put16(&b, 26, 65535);
    Put8(&b, 28, static_cast<std::uint8_t>(screens.size()));
    Put8(&b, 29, static_cast<std::uint8_t>(formats.size()));
    // Rounds up to a multiple of four: the 11 bytes of "Test vendor" give (11 + 3) & ~3 = 12, so
    // the formats begin at 52.
    b.resize(40 + ((vendor.size() + 3) & ~std::size_t{3}), 0);
    std::copy(vendor.begin(), vendor.end(), b.begin() + 40);
    for (const auto& f : formats) {
        // An offset is kept rather than a pointer, since each resize may move the buffer.
        const std::size_t at = b.size();
        b.resize(at + 8, 0);
        Put8(&b, at, f.first);
        Put8(&b, at + 1, f.second);
        Put8(&b, at + 2, 32);
    }
    for (const Screen& s : screens) {
        const std::size_t at = b.size();
        b.resize(at + 40, 0);
        Put32(&b, at, s.root);
        Put16(&b, at + 20, s.width);
        Put16(&b, at + 22, s.height);
        Put32(&b, at + 32, s.rootVisual);
        Put8(&b, at + 38, s.rootDepth);
        // The count has one byte here, as have the screen and format counts above, so a list of
        // more than 255 entries would be cut short silently.
        Put8(&b, at + 39, static_cast<std::uint8_t>(s.depths.size()));
        for (const Depth& d : s.depths) {
            const std::size_t dat = b.size();
            b.resize(dat + 8, 0);
            Put8(&b, dat, d.depth);
            Put16(&b, dat + 2, static_cast<std::uint16_t>(d.visuals.size()));
            for (const Visual& v : d.visuals) {
                const std::size_t vat = b.size();
                b.resize(vat + 24, 0);
                Put32(&b, vat, v.id);
                Put8(&b, vat + 4, v.visualClass);
                Put32(&b, vat + 8, v.red);
                Put32(&b, vat + 12, v.green);
                Put32(&b, vat + 16, v.blue);
            }
        }
    }
    // The length counts four-byte units after the first 8 bytes and can be set only once
    // everything is appended. For TwoScreens the reply is 292 bytes, giving (292 - 8) / 4 = 71.
    Put16(&b, 6, static_cast<std::uint16_t>((b.size() - 8) / 4));
    return b;
}

// Pairs of depth and bits per pixel. The order matters: the malformed cases below patch the entry
// at index 3, depth 24 with 32 bits, by its position.
const std::vector<std::pair<std::uint8_t, std::uint8_t>> kFormats = {{1, 1}, {8, 8}, {16, 16}, {24, 32}, {32, 32}};

// The first screen's root visual, 0x21, is second in its depth and follows one with other masks,
// so taking the first visual would show. The second screen sits behind two depths of different
// lengths, so reaching it needs a correct walk over them.
Bytes TwoScreens() {
    return SetupReply(kFormats,
                      {{0x100,
                        1024,
                        768,
                        0x21,
                        24,
                        {{24, {{0x20, 4, 1, 1, 1}, {0x21, 4, 0xFF0000, 0xFF00, 0xFF}}}, {8, {{0x30, 3, 0, 0, 0}}}}},
                       {0x200, 640, 480, 0x40, 8, {{8, {{0x40, 3, 0, 0, 0}}}}}});
}

TEST(XSetupReply, ReadsTheScreenAskedForWithItsFormatAndRootVisual) {
    const Bytes reply = TwoScreens();
    // The size worked out from the length field must equal what was built; otherwise the parses
    // below would fail for a reason of their own.
    ASSERT_EQ(XSetupReplySize(reply.data()), reply.size());
    XScreenFacts first, second;
    ASSERT_EQ(ParseXSetupReply(reply.data(), reply.size(), 0, &first), XSetupResult::kAccepted);
    EXPECT_EQ(first.root, 0x100u);
    EXPECT_EQ(first.width, 1024);
    EXPECT_EQ(first.height, 768);
    EXPECT_EQ(first.rootDepth, 24);
    EXPECT_EQ(first.bitsPerPixel, 32u);  // the format of depth 24
    EXPECT_EQ(first.visualClass, 4);
    // The masks tell visual 0x21 from its neighbour 0x20, which has the same class but masks of 1.
    EXPECT_EQ(first.redMask, 0xFF0000u);
    EXPECT_EQ(first.blueMask, 0xFFu);
    ASSERT_EQ(ParseXSetupReply(reply.data(), reply.size(), 1, &second), XSetupResult::kAccepted);
    EXPECT_EQ(second.root, 0x200u);
    EXPECT_EQ(second.bitsPerPixel, 8u);
    EXPECT_EQ(second.visualClass, 3);
    // 2 is the first index past the end. 255 and -1 become the same value if an index is narrowed
    // to a byte, and neither may select a screen.
    for (int screen : {2, 255, -1}) {
        SCOPED_TRACE(screen);
        EXPECT_EQ(ParseXSetupReply(reply.data(), reply.size(), screen, &second), XSetupResult::kNoSuchScreen);
    }
    // A depth without a listed format reads 0 (the caller picks a unit).
    const Bytes noFormat =
        SetupReply({{1, 1}}, {{0x100, 800, 600, 0x21, 24, {{24, {{0x21, 4, 0xFF0000, 0xFF00, 0xFF}}}}}});
    // The same facts object is used again. It held 32 bits per pixel from the first parse, so
    // reading 0 proves the field is written even when no format matches.
    ASSERT_EQ(ParseXSetupReply(noFormat.data(), noFormat.size(), 0, &first), XSetupResult::kAccepted);
    EXPECT_EQ(first.bitsPerPixel, 0u);
}

// Each case changes one thing in a reply that is otherwise good, so the result can be put down to
// that change. A server's refusal has to stay distinct from bytes that make no sense.
TEST(XSetupReply, RefusedAndMalformedRepliesAreToldApartAndNeverReadPast) {
    const Bytes good = TwoScreens();
    const std::size_t vendorEnd = 40 + 12;  // "Test vendor" padded
    // 52 + 40 = 92. Offsets within the first screen are added to this, and its first depth starts
    // 40 bytes further on.
    const std::size_t firstScreen = vendorEnd + 5 * 8;
    const struct {
        const char* label;
        std::function<void(Bytes*)> change;
        XSetupResult expected;
    } cases[] = {
        {"failed, with a reason longer than the reply",
         [](Bytes* b) {
             // Status 0 with a reason length of 255 but no bytes behind it. The answer must still
             // be a refusal, without the reason being read beyond the 8 bytes.
             b->assign(8, 0);
             (*b)[1] = 255;
         },
         XSetupResult::kRefused},
        {"asks to authenticate",
         [](Bytes* b) {
             b->assign(8, 0);
             (*b)[0] = 2;
         },
         XSetupResult::kRefused},
        {"accepted but without the fixed part",
         [](Bytes* b) {
             // Status 1 with a length of 0, so the header agrees with the 8 bytes present and only
             // the absence of the fixed part is wrong.
             b->assign({1, 0, 11, 0, 0, 0, 0, 0});
         },
         XSetupResult::kMalformed},
        {"length that disagrees with the bytes", [](Bytes* b) { b->resize(b->size() - 4); }, XSetupResult::kMalformed},
        {"vendor past the end", [](Bytes* b) { Put16(b, 24, 0xFFFF); }, XSetupResult::kMalformed},
        {"formats past the end", [](Bytes* b) { Put8(b, 29, 255); }, XSetupResult::kMalformed},
        {"more screens than there are", [](Bytes* b) { Put8(b, 28, 3); }, XSetupResult::kMalformed},
        {"depths past the end", [firstScreen](Bytes* b) { Put8(b, firstScreen + 39, 200); }, XSetupResult::kMalformed},
        {"visuals past the end", [firstScreen](Bytes* b) { Put16(b, firstScreen + 40 + 2, 0xFFFF); },
         XSetupResult::kMalformed},
        {"a request length no server has", [](Bytes* b) { Put16(b, 26, 3); }, XSetupResult::kMalformed},
        {"a screen of no size", [firstScreen](Bytes* b) { Put16(b, firstScreen + 20, 0); }, XSetupResult::kMalformed},
        {"a root depth of 0", [firstScreen](Bytes* b) { Put8(b, firstScreen + 38, 0); }, XSetupResult::kMalformed},
        {"a root depth beyond 32", [firstScreen](Bytes* b) { Put8(b, firstScreen + 38, 33); },
         XSetupResult::kMalformed},
        {"255 bits per pixel for the root depth", [vendorEnd](Bytes* b) { Put8(b, vendorEnd + 3 * 8 + 1, 255); },
         XSetupResult::kMalformed},
        {"0 bits per pixel for the root depth", [vendorEnd](Bytes* b) { Put8(b, vendorEnd + 3 * 8 + 1, 0); },
         XSetupResult::kMalformed},
        {"fewer bits per pixel than the depth", [vendorEnd](Bytes* b) { Put8(b, vendorEnd + 3 * 8 + 1, 16); },
         XSetupResult::kMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes reply = good;
        c.change(&reply);
        // Exactly the bytes the reply has, in a buffer of their own, so that
        // a read past them shows under the address sanitizer.
        std::vector<std::uint8_t> exact(reply.begin(), reply.end());
        XScreenFacts facts;
        // The length field ends at byte 8, so the size is computed only when that many bytes
        // exist. Taking the smaller of the two sizes keeps the parser inside the buffer: the
        // shortened reply declares 292 bytes but is passed as 288, which is the disagreement that
        // case is after.
        const std::size_t size = exact.size() >= 8 ? XSetupReplySize(exact.data()) : exact.size();
        // Screen 0 is asked for throughout. With the screen count raised to 3 that screen is
        // itself intact, so the expected failure shows that the later screens are checked as well.
        EXPECT_EQ(ParseXSetupReply(exact.data(), std::min(size, exact.size()), 0, &facts), c.expected);
    }
}

TEST(XSetupRequest, AsksForProtocol11InThisByteOrderWithTheAuthorizationPadded) {
    const std::vector<std::uint8_t> request = XSetupRequest("MIT-MAGIC-COOKIE-1", std::string(16, '\x7f'));
    // 12 bytes of header, the 18-byte name padded to 20, and 16 bytes of data that need no
    // padding.
    ASSERT_EQ(request.size(), 12u + 20 + 16);
    // The first byte of a 16-bit 1 is 1 on a little-endian machine and 0 on a big-endian one,
    // which decides between 'l' and 'B'.
    const std::uint16_t one = 1;
    EXPECT_EQ(request[0], *reinterpret_cast<const std::uint8_t*>(&one) == 1 ? 'l' : 'B');
    std::uint16_t major, nameLength, dataLength;
    std::memcpy(&major, &request[2], 2);
    std::memcpy(&nameLength, &request[6], 2);
    std::memcpy(&dataLength, &request[8], 2);
    EXPECT_EQ(major, 11);
    // As in the reply, the length sent is the real one, 18, and not the padded 20.
    EXPECT_EQ(nameLength, 18);
    EXPECT_EQ(dataLength, 16);
    EXPECT_EQ(std::string(request.begin() + 12, request.begin() + 30), "MIT-MAGIC-COOKIE-1");
    // The name ends at 12 + 18 = 30, so this is the first padding byte.
    EXPECT_EQ(request[30], 0);
    // With neither name nor data, just the header is left.
    EXPECT_EQ(XSetupRequest("", "").size(), 12u);

    const std::vector<std::uint8_t> query = XQueryExtensionRequest("RANDR");
    // 8 bytes of header and the five letters padded to 8. The request length below is in four-byte
    // units, 16 / 4 = 4, while the name length stays at 5.
    ASSERT_EQ(query.size(), 16u);
    std::uint16_t units, length;
    std::memcpy(&units, &query[2], 2);
    std::memcpy(&length, &query[4], 2);
    EXPECT_EQ(query[0], 98);  // QueryExtension
    EXPECT_EQ(units, 4);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::string(query.begin() + 8, query.begin() + 13), "RANDR");
}

// A RandR reply of `size` bytes whose length field says so.
Bytes Reply(std::size_t size) {
    // The size must be at least 32, because the subtraction below is unsigned and would wrap, and
    // a multiple of four, because the length field cannot express anything else.
    Bytes b(size, 0);
    // 1 marks a reply, as opposed to an error or an event.
    b[0] = 1;
    Put32(&b, 4, static_cast<std::uint32_t>((size - 32) / 4));
    return b;
}

// One buffer serves each kind of reply: it is first read as well formed, then a single count is
// raised so that the contents no longer fit.
TEST(RandrReplies, ReadTheirFieldsAndRefuseListsPastTheEnd) {
    Bytes resources = Reply(32 + 4 * 3);
    Put32(&resources, 12, 777);
    Put16(&resources, 16, 1);  // one CRTC
    Put16(&resources, 18, 2);  // two outputs
    Put32(&resources, 32, 0x41);
    Put32(&resources, 36, 0x51);
    Put32(&resources, 40, 0x52);
    RandrResources res;
    ASSERT_EQ(XReplySize(resources.data()), resources.size());
    ASSERT_TRUE(ParseRandrResources(resources.data(), resources.size(), &res));
    EXPECT_EQ(res.configTimestamp, 777u);
    EXPECT_EQ(res.crtcs, std::vector<std::uint32_t>({0x41}));
    EXPECT_EQ(res.outputs, std::vector<std::uint32_t>({0x51, 0x52}));
    // One CRTC and three outputs need 32 + 4 * 4 = 48 bytes, and the reply has 44.
    Put16(&resources, 18, 3);  // one output more than the reply holds
    EXPECT_FALSE(ParseRandrResources(resources.data(), resources.size(), &res));

    // GetOutputInfo: crtc 12, mm 16 and 20, connection 24, then the counts
    // of CRTCs (26), modes (28), clones (32) and the name's length (34),
    // the lists and the name from 36.
    Bytes output = Reply(36 + 4 * 3 + 8);
    Put32(&output, 12, 0x41);
    Put32(&output, 16, 597);
    Put32(&output, 20, 336);
    Put8(&output, 24, 0);
    Put16(&output, 26, 1);
    Put16(&output, 28, 1);
    Put16(&output, 32, 1);
    Put16(&output, 34, 6);
    // The name follows three lists of one entry each, at 36 + 3 * 4 = 48, and has 8 bytes of room
    // up to the end at 56.
    std::memcpy(output.data() + 48, "DUMMY1", 6);
    RandrOutput info;
    ASSERT_TRUE(ParseRandrOutputInfo(output.data(), output.size(), &info));
    EXPECT_EQ(info.crtc, 0x41u);
    EXPECT_EQ(info.connection, 0);
    EXPECT_EQ(info.widthMm, 597u);
    EXPECT_EQ(info.heightMm, 336u);
    EXPECT_EQ(info.name, "DUMMY1");
    // 32 bytes hold a complete basic reply, but this one has fixed fields up to 36.
    EXPECT_FALSE(ParseRandrOutputInfo(output.data(), 32, &info));
    // 48 + 9 = 57, one byte beyond the end.
    Put16(&output, 34, 9);  // a name longer than the reply
    EXPECT_FALSE(ParseRandrOutputInfo(output.data(), output.size(), &info));
    // The name length is put back first, so that the next refusal comes from the clone count
    // alone.
    Put16(&output, 34, 6);
    // Five list entries now reach 36 + 20 = 56, exactly the end, and leave no room for the six
    // bytes of the name.
    Put16(&output, 32, 3);  // clones past the end
    EXPECT_FALSE(ParseRandrOutputInfo(output.data(), output.size(), &info));

    // GetCrtcInfo as the protocol lays it out: x 12, y 14, width 16,
    // height 18, mode 20, rotation 24; an 800x600 mode shown at (300, 200).
    Bytes crtc = Reply(32 + 4);
    Put16(&crtc, 12, 300);
    // Positions are signed on the wire. -200 is stored as 65336 and must come back negative, as
    // happens for a screen placed above or left of another.
    Put16(&crtc, 14, static_cast<std::uint16_t>(-200));
    Put16(&crtc, 16, 800);
    Put16(&crtc, 18, 600);
    Put32(&crtc, 20, 0x99);
    // Rotation is a set of bits, not an angle: 1 stands for no turn and 2 for 90 degrees.
    Put16(&crtc, 24, 2);
    Put16(&crtc, 28, 1);  // one output
    RandrCrtc c;
    ASSERT_TRUE(ParseRandrCrtcInfo(crtc.data(), crtc.size(), &c));
    EXPECT_EQ(c.x, 300);
    EXPECT_EQ(c.y, -200);
    EXPECT_EQ(c.width, 800);
    EXPECT_EQ(c.height, 600);
    EXPECT_EQ(c.mode, 0x99u);
    EXPECT_EQ(RandrRotationDegrees(c.rotation), 90u);
    // The possible outputs follow the current ones, so two entries need 32 + 8 = 40 bytes where
    // there are 36.
    Put16(&crtc, 30, 1);  // a possible output more than the reply holds
    EXPECT_FALSE(ParseRandrCrtcInfo(crtc.data(), crtc.size(), &c));

    Bytes version = Reply(32);
    Put32(&version, 8, 1);
    Put32(&version, 12, 6);
    std::uint32_t major = 0, minor = 0, primary = 0;
    ASSERT_TRUE(ParseRandrVersion(version.data(), version.size(), &major, &minor));
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 6u);
    // The primary output's id sits at offset 8, where the major version was, so the same buffer
    // can serve for both replies.
    Put32(&version, 8, 0x51);
    ASSERT_TRUE(ParseRandrOutputPrimary(version.data(), version.size(), &primary));
    EXPECT_EQ(primary, 0x51u);
    // 12 bytes stop just before the minor version.
    EXPECT_FALSE(ParseRandrVersion(version.data(), 12, &major, &minor));
}

// By default the CRTC stands at the origin and is not turned. A mode of 0 means it is switched
// off.
RandrCrtc Crtc(std::uint32_t mode, std::uint16_t width, std::uint16_t height, std::int16_t x = 0, std::int16_t y = 0,
               std::uint16_t rotation = 1) {
    RandrCrtc c;
    c.mode = mode;
    c.width = width;
    c.height = height;
    c.x = x;
    c.y = y;
    c.rotation = rotation;
    return c;
}

// An output as asked: its id, whether its reply came, its CRTC and connection.
RandrOutputAnswer Out(std::uint32_t id, bool answered, std::uint32_t crtc, std::uint8_t connection) {
    RandrOutputAnswer o;
    o.id = id;
    o.answered = answered;
    o.info.crtc = crtc;
    o.info.connection = connection;
    return o;
}

// The primary output is tried first, whatever its connection says, and is passed over when its
// CRTC is off. Then the outputs are taken in list order, and one counts only if its reply came,
// its connection is 0 and its CRTC answered and is on.
TEST(RandrMode, PrimaryFirstThenTheFirstConnectedOutputWithACrtcThatIsOn) {
    // 0x41 and 0x42 differ in size, so the width and height tell which of them was chosen.
    const std::vector<RandrCrtcAnswer> crtcs = {
        {0x41, true, Crtc(0x99, 1920, 1080, 1280, 0)},
        {0x42, true, Crtc(0x98, 1280, 1024)},
        {0x43, true, Crtc(0, 0, 0)},          // off
        {0x44, false, Crtc(0x97, 800, 600)},  // no reply
    };
    const struct {
        const char* label;
        std::uint32_t primary;
        std::vector<RandrOutputAnswer> outputs;
        bool found;
        std::uint32_t width, height;
    } cases[] = {
        {"the primary output's CRTC", 0x52, {Out(0x51, true, 0x41, 0), Out(0x52, true, 0x42, 0)}, true, 1280, 1024},
        {"a primary output reported disconnected still counts",
         0x52,
         {Out(0x51, true, 0x41, 0), Out(0x52, true, 0x42, 1)},
         true,
         1280,
         1024},
        {"no primary: the first connected output",
         0,
         {Out(0x51, true, 0x41, 1), Out(0x52, true, 0x42, 0)},
         true,
         1280,
         1024},
        {"the primary's CRTC is off: the first connected output",
         0x51,
         {Out(0x51, true, 0x43, 0), Out(0x52, true, 0x41, 0)},
         true,
         1920,
         1080},
        {"connected outputs without a CRTC are passed over",
         0,
         {Out(0x51, true, 0, 0), Out(0x52, true, 0x43, 0), Out(0x53, true, 0x42, 0)},
         true,
         1280,
         1024},
        {"a CRTC without a reply gives nothing", 0, {Out(0x51, true, 0x44, 0)}, false, 0, 0},
        {"an output without a reply gives nothing", 0, {Out(0x51, false, 0x41, 0)}, false, 0, 0},
        {"a primary that is not among the outputs", 0x77, {Out(0x51, true, 0x42, 0)}, true, 1280, 1024},
        {"nothing connected", 0, {Out(0x51, true, 0x41, 1), Out(0x52, true, 0x42, 2)}, false, 0, 0},
        {"no outputs at all", 0, {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both start at 0, which is also what the cases without a result expect, so a size left
        // behind by a failed choice would be noticed.
        std::uint32_t width = 0, height = 0;
        EXPECT_EQ(ChooseRandrMode(c.primary, c.outputs, crtcs, &width, &height), c.found);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST(RandrReplies, ModesWithTheirTimingsAndRefreshAsTheFlagsSayIt) {
    // Resources with one CRTC, one output, two modes and their names.
    Bytes resources = Reply(32 + 4 * 2 + 32 * 2 + 8);
    Put16(&resources, 16, 1);
    Put16(&resources, 18, 1);
    Put16(&resources, 20, 2);
    Put16(&resources, 22, 8);
    // The modes come after the CRTC and output lists, so their place depends on both counts. Here
    // it is 40, and the second record starts at 72.
    const std::size_t modes = 32 + 8;
    Put32(&resources, modes, 0x99);
    Put16(&resources, modes + 4, 1920);
    Put16(&resources, modes + 6, 1080);
    // The refresh rate is the clock divided by the total pixels of a frame, blanking included:
    // 148500000 / (2200 * 1125) = 60.
    Put32(&resources, modes + 8, 148500000);
    Put16(&resources, modes + 16, 2200);
    Put16(&resources, modes + 24, 1125);
    Put32(&resources, modes + 32, 0x98);
    Put32(&resources, modes + 32 + 28, 0x10);  // interlaced
    RandrResources res;
    ASSERT_TRUE(ParseRandrResources(resources.data(), resources.size(), &res));
    ASSERT_EQ(res.modes.size(), 2u);
    EXPECT_EQ(res.modes[0].id, 0x99u);
    EXPECT_EQ(res.modes[0].width, 1920);
    EXPECT_DOUBLE_EQ(RandrRefreshHz(res.modes[0]), 60.0);
    EXPECT_EQ(res.modes[1].flags, 0x10u);
    // The names start at 104 and nine bytes would end at 113, one past the end.
    Put16(&resources, 22, 9);  // names past the end
    EXPECT_FALSE(ParseRandrResources(resources.data(), resources.size(), &res));
    Put16(&resources, 22, 8);
    // Three records would run to 40 + 96 = 136 of the 112 bytes.
    Put16(&resources, 20, 3);  // a mode past the end
    EXPECT_FALSE(ParseRandrResources(resources.data(), resources.size(), &res));

    RandrModeInfo mode;
    mode.dotClock = 148500000;
    mode.hTotal = 2200;
    mode.vTotal = 1125;
    // 148500000 / (2200 * 562.5) = 120.
    mode.flags = 0x10;  // interlaced: half the vertical total per field
    EXPECT_DOUBLE_EQ(RandrRefreshHz(mode), 120.0);
    // The vertical total doubles to 2250, which halves the rate to 30.
    mode.flags = 0x20;  // double scan: each line twice
    EXPECT_DOUBLE_EQ(RandrRefreshHz(mode), 30.0);
    mode.flags = 0;
    mode.dotClock = 0;  // a virtual server's mode: no timings
    EXPECT_EQ(RandrRefreshHz(mode), 0.0);
    mode.dotClock = 1;
    // The clock is no longer 0 here, so this checks that a zero total gives 0 instead of a
    // division by zero.
    mode.hTotal = 0;
    EXPECT_EQ(RandrRefreshHz(mode), 0.0);
}

TEST(RandrReplies, MonitorsEachInsideTheReplyAndCountsThatLieRefused) {
    // Each monitor has 24 fixed bytes and then its outputs, four bytes each. The first starts at
    // 32 and the second at 60, and the reply ends at 92.
    Bytes reply = Reply(32 + (24 + 4) + (24 + 8));
    Put32(&reply, 12, 2);  // two monitors
    // This total has to match the monitors' own counts added up, here 1 + 2.
    Put32(&reply, 16, 3);  // three outputs in all
    Put8(&reply, 32 + 4, 1);
    Put16(&reply, 32 + 6, 1);
    Put16(&reply, 32 + 8, 300);
    Put16(&reply, 32 + 12, 800);
    Put16(&reply, 32 + 14, 600);
    Put32(&reply, 32 + 16, 212);
    Put32(&reply, 32 + 20, 159);
    Put32(&reply, 32 + 24, 0x52);
    Put16(&reply, 60 + 6, 2);
    Put32(&reply, 60 + 24, 0x51);
    Put32(&reply, 60 + 28, 0x53);
    std::vector<RandrMonitor> monitors;
    ASSERT_TRUE(ParseRandrMonitors(reply.data(), reply.size(), &monitors));
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].x, 300);
    EXPECT_EQ(monitors[0].widthMm, 212u);
    EXPECT_EQ(monitors[0].outputs, std::vector<std::uint32_t>({0x52}));
    EXPECT_EQ(monitors[1].outputs, std::vector<std::uint32_t>({0x51, 0x53}));
    // Raising the first monitor's count to 2 overruns nothing: the second would start at 64, read
    // a count of 0 and end at 88. What gives it away is the total of three outputs and the four
    // bytes left over.
    for (const auto& lie : std::vector<std::pair<std::size_t, std::uint32_t>>{
             {12, 3}, {12, 0xFFFFFFFFu}, {32 + 6, 2}, {60 + 6, 0xFFFF}}) {
        Bytes forged = reply;
        // The number of monitors is a 32-bit field, a monitor's output count a 16-bit one. Writing
        // 32 bits to the latter would also overwrite the x position next to it.
        if (lie.first == 12)
            Put32(&forged, lie.first, lie.second);
        else
            Put16(&forged, lie.first, static_cast<std::uint16_t>(lie.second));
        EXPECT_FALSE(ParseRandrMonitors(forged.data(), forged.size(), &monitors));
    }
}

// Unlike Out, the output has answered and carries a name. Its millimetres default to 0, meaning it
// reports no size and one may be taken from a monitor.
RandrOutputAnswer Output(std::uint32_t id, std::uint32_t crtc, std::uint8_t connection, const char* name,
                         std::uint32_t mmW = 0, std::uint32_t mmH = 0) {
    RandrOutputAnswer o;
    o.id = id;
    o.answered = true;
    o.info.crtc = crtc;
    o.info.connection = connection;
    o.info.name = name;
    o.info.widthMm = mmW;
    o.info.heightMm = mmH;
    return o;
}

// An output is joined to its CRTC by id, the CRTC to its mode for the refresh rate, and the output
// to a monitor when it gives no size itself. The result keeps the order of the outputs.
TEST(RandrMonitors, EveryOutputWithACrtcThatIsOnWithItsPlaceRefreshSizeAndRotation) {
    RandrModeInfo m60;
    m60.id = 0x99;
    m60.dotClock = 148500000;
    m60.hTotal = 2200;
    m60.vTotal = 1125;
    // Only the id is set. Without timings its refresh rate comes out as 0.
    RandrModeInfo virtualMode;
    virtualMode.id = 0x98;
    const std::vector<RandrCrtcAnswer> crtcs = {
        {0x41, true, Crtc(0x99, 1920, 1080, 1280, 0)},
        {0x42, true, Crtc(0x98, 1024, 1280, 0, 0, 2)},  // turned 90 degrees
        {0x43, true, Crtc(0, 0, 0)},
        {0x44, true, Crtc(0x99, 1920, 1080, -1920, 0)},
    };
    RandrMonitor own;
    own.outputs = {0x52};
    own.widthMm = 212;
    own.heightMm = 159;
    own.primary = true;
    RandrMonitor automatic;  // the server's own for DP-1: its millimetres are made up
    automatic.automatic = true;
    automatic.outputs = {0x55};
    automatic.widthMm = 508;
    automatic.heightMm = 286;
    // Covers two outputs, so its size describes neither of them. It is passed ahead of the monitor
    // for 0x52 alone, so taking the first match would show up as 999.
    RandrMonitor shared;
    shared.outputs = {0x51, 0x52};
    shared.widthMm = 999;
    shared.heightMm = 999;
    const std::vector<RandrOutputAnswer> outputs = {
        Output(0x51, 0x41, 0, "DP-1", 597, 336), Output(0x52, 0x42, 0, "DUMMY1"), Output(0x53, 0x43, 0, "off"),
        Output(0x54, 0, 1, "unplugged"), Output(0x55, 0x44, 0, "automatic only")};
    std::vector<RandrScreenMonitor> list =
        ComposeRandrMonitors(0x51, outputs, crtcs, {m60, virtualMode}, {shared, own, automatic});
    // Five outputs go in: 0x53 drops out because its CRTC is off and 0x54 because it has none.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].x, -1920);
    // 0x55 reports no size, and the automatic monitor's 508 must not stand in for it.
    EXPECT_EQ(list[2].widthMm, 0u);
    EXPECT_EQ(list[0].name, "DP-1");
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].x, 1280);
    EXPECT_EQ(list[0].width, 1920u);
    EXPECT_DOUBLE_EQ(list[0].refreshHz, 60.0);
    // The output's own size is used, even though the shared monitor lists it with 999.
    EXPECT_EQ(list[0].widthMm, 597u);
    EXPECT_EQ(list[0].rotation, 0u);
    EXPECT_EQ(list[1].name, "DUMMY1");
    EXPECT_FALSE(list[1].primary);
    // The CRTC's size is already the turned one, so it is passed on as it stands, and so are the
    // monitor's millimetres.
    EXPECT_EQ(list[1].width, 1024u);
    EXPECT_EQ(list[1].height, 1280u);
    EXPECT_EQ(list[1].refreshHz, 0.0);
    EXPECT_EQ(list[1].widthMm, 212u);  // from the monitor of this output alone, not the shared one
    EXPECT_EQ(list[1].heightMm, 159u);
    EXPECT_EQ(list[1].rotation, 90u);
    // Without a primary output, the primary monitor's output is.
    list = ComposeRandrMonitors(0, outputs, crtcs, {m60}, {shared, own});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list[0].primary);
    EXPECT_TRUE(list[1].primary);
}

}  // namespace
}  // namespace hostcaps::platform
