// The DirectDraw stand-in over fake sources: the create's checks, the mode
// description, the memory figures (read once, at the first memory query,
// clamped as DirectDraw gives them) and the reference count.
#include "platform/standin/directdraw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace hostcaps::platform::standin {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// Kept in FakeDisplay and shared with its memory sources by pointer, so a test can still read the
// counts when the source belongs to the DirectDraw object.
struct Counts {
    int modeReads = 0;
    int memoryReads = 0;
};

class FakeMemory final : public VideoMemorySource {
public:
    // The figures are copied, while counts is borrowed: the display that owns it has to outlive
    // this source.
    FakeMemory(VideoMemory memory, Counts* counts) : memory_(memory), counts_(counts) {}
    VideoMemory Read() override {
        ++counts_->memoryReads;
        return memory_;
    }

private:
    VideoMemory memory_;
    Counts* counts_;
};

// A display whose answers a test sets before the create. The mode is copied out when it is read,
// and the memory figures when a source is made, so later changes to these fields do not reach a
// source already handed out.
class FakeDisplay final : public DisplayModeSource {
public:
    bool answers = true;
    bool memoryMade = true;
    DisplayMode mode;
    VideoMemory memory;
    Counts counts;

    bool ReadMode(DisplayMode* out) override {
        ++counts.modeReads;
        // On failure the caller's mode is left as it was.
        if (answers) *out = mode;
        return answers;
    }
    std::unique_ptr<VideoMemorySource> NewVideoMemorySource() override {
        // Null stands for a source that could not be made, which the create reports as out of
        // memory.
        if (!memoryMade) return nullptr;
        return std::make_unique<FakeMemory>(memory, &counts);
    }
};

// One reference, released when the test ends; the release must end it.
class Created {
public:
    explicit Created(FakeDisplay& display) {
        // Tests declare the display before the Created that uses it, so the reference is released
        // while the display and its counts still exist.
        created = CreateDirectDraw(display, nullptr, &object, kIidDirectDraw7, nullptr);
    }
    ~Created() {
        if (object) {
            // Release returns the count that remains, so 0 means that no other reference was left
            // behind by the test.
            EXPECT_EQ(object->Release(), 0u);
        }
    }
    HRESULT created;
    // A non-null start value shows whether a refused create really stores null. The destructor
    // depends on that too, as it would otherwise call Release through this made-up address.
    IDirectDraw7* object = reinterpret_cast<IDirectDraw7*>(0x1);
};

DDSURFACEDESC2 ModeOf(IDirectDraw7* dd) {
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    // The size has to be filled in before the call, because GetDisplayMode refuses a description
    // whose dwSize does not match.
    desc.dwSize = sizeof desc;
    EXPECT_EQ(dd->GetDisplayMode(&desc), kDdOk);
    return desc;
}

TEST(StandinDirectDraw, CreateChecksItsArgumentsBeforeAskingTheDisplay) {
    // An arbitrary identifier, used below first as an unsupported interface and then as an unknown
    // device.
    const GUID other = {0x12345678u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    int outer = 0;
    FakeDisplay display;
    IDirectDraw7* object = reinterpret_cast<IDirectDraw7*>(0x1);
    EXPECT_EQ(CreateDirectDraw(display, nullptr, nullptr, kIidDirectDraw7, nullptr), kDdErrInvalidParams);
    EXPECT_EQ(CreateDirectDraw(display, nullptr, &object, other, nullptr), kENoInterface);
    EXPECT_EQ(object, nullptr);
    // Made non-null again so that the null seen after the next call must come from that call.
    object = reinterpret_cast<IDirectDraw7*>(0x1);
    // A non-null outer object asks for COM aggregation, which is refused.
    EXPECT_EQ(CreateDirectDraw(display, nullptr, &object, kIidDirectDraw7, &outer), kClassENoAggregation);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CreateDirectDraw(display, &other, &object, kIidDirectDraw7, nullptr), kDdErrInvalidDirectDrawGuid);
    EXPECT_EQ(object, nullptr);
    // All four refusals come before the mode is read.
    EXPECT_EQ(display.counts.modeReads, 0);
}

TEST(StandinDirectDraw, NoModeIsNoDirectDrawHardwareAndNoMemorySourceIsOutOfMemory) {
    FakeDisplay silent;
    silent.answers = false;
    Created none(silent);
    EXPECT_EQ(none.created, kDdErrNoDirectDrawHw);
    EXPECT_EQ(none.object, nullptr);

    // The memory source is made during the create, though it is read only at the first memory
    // query, so a missing source fails the create itself.
    FakeDisplay noMemory;
    noMemory.memoryMade = false;
    Created starved(noMemory);
    EXPECT_EQ(starved.created, kDdErrOutOfMemory);
    EXPECT_EQ(starved.object, nullptr);
}

TEST(StandinDirectDraw, ModeDescriptionFromTheModeRead) {
    const struct {
        const char* label;
        DisplayMode mode;
        // Bytes in a row: width times bits per pixel, divided by 8 and rounded up. 1024 * 32 / 8
        // is 4096, and 3 pixels of 1 bit are 3 bits, hence 1 byte, with no padding to a multiple
        // of four.
        std::int32_t pitch;
        std::uint32_t flags;
    } cases[] = {
        {"true colour", {1024, 768, 32, 0xFF0000u, 0xFF00u, 0xFFu, false}, 4096, kDdpfRgb},
        {"16 bits", {800, 600, 16, 0xF800u, 0x7E0u, 0x1Fu, false}, 1600, kDdpfRgb},
        {"paletted", {640, 480, 8, 0, 0, 0, true}, 640, kDdpfRgb | kDdpfPaletteIndexed8},
        {"pitch rounds up to whole bytes", {3, 1, 1, 0, 0, 0, false}, 1, kDdpfRgb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeDisplay display;
        display.mode = c.mode;
        Created dd(display);
        ASSERT_EQ(dd.created, kDdOk);
        EXPECT_EQ(display.counts.modeReads, 1);
        const DDSURFACEDESC2 desc = ModeOf(dd.object);
        EXPECT_EQ(desc.dwFlags, kDdsdWidth | kDdsdHeight | kDdsdPitch | kDdsdPixelFormat);
        EXPECT_EQ(desc.dwWidth, c.mode.width);
        EXPECT_EQ(desc.dwHeight, c.mode.height);
        EXPECT_EQ(desc.lPitch, c.pitch);
        EXPECT_EQ(desc.ddpfPixelFormat.dwSize, sizeof(DDPIXELFORMAT));
        EXPECT_EQ(desc.ddpfPixelFormat.dwFlags, c.flags);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, c.mode.bitsPerPixel);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRBitMask, c.mode.redMask);
        EXPECT_EQ(desc.ddpfPixelFormat.dwGBitMask, c.mode.greenMask);
        EXPECT_EQ(desc.ddpfPixelFormat.dwBBitMask, c.mode.blueMask);
        // The mode was read once, at the create; the memory not at all.
        EXPECT_EQ(display.counts.modeReads, 1);
        EXPECT_EQ(display.counts.memoryReads, 0);
    }
}

TEST(StandinDirectDraw, MemoryFrom4GiBOnReadsAsTheLargestUnsigned32BitValue) {
    const struct {
        std::uint64_t bytes;
        std::uint32_t stored;
    } cases[] = {
        {0, 0},
        {2 * kGiB, 0x80000000u},
        {4 * kGiB - 1, 0xFFFFFFFFu},
        {4 * kGiB, 0xFFFFFFFFu},
        {24 * kGiB + 5, 0xFFFFFFFFu},
        {~0ull, 0xFFFFFFFFu},
    };
    // Cutting the value to 32 bits would turn 4 GiB into 0 and 24 GiB + 5 into 5; clamping gives
    // 0xFFFFFFFF for both. Free is half the total and is clamped separately: at exactly 4 GiB the
    // total is at the limit while free is still the exact 0x80000000.
    for (const auto& c : cases) {
        EXPECT_EQ(ClampToUint32(c.bytes), c.stored) << c.bytes;
        FakeDisplay display;
        display.memory = {c.bytes, c.bytes / 2};
        Created dd(display);
        ASSERT_EQ(dd.created, kDdOk);
        DDCAPS caps;
        std::memset(&caps, 0, sizeof caps);
        caps.dwSize = sizeof caps;
        ASSERT_EQ(dd.object->GetCaps(&caps, nullptr), kDdOk);
        EXPECT_EQ(caps.dwVidMemTotal, c.stored) << c.bytes;
        EXPECT_EQ(caps.dwVidMemFree, ClampToUint32(c.bytes / 2)) << c.bytes;
        DDSCAPS2 local{kDdsCapsVideoMemory | kDdsCapsLocalVidMem, 0, 0, 0};
        // Starting from 1 makes the case of 0 bytes meaningful, since the zeros then have to be
        // written by the call.
        DWORD total = 1, free = 1;
        ASSERT_EQ(dd.object->GetAvailableVidMem(&local, &total, &free), kDdOk);
        EXPECT_EQ(total, c.stored) << c.bytes;
        EXPECT_EQ(free, ClampToUint32(c.bytes / 2)) << c.bytes;
        EXPECT_EQ(display.counts.memoryReads, 1);  // once, for both queries
    }
}

TEST(StandinDirectDraw, MemoryQueriesAsDirectDrawAnswersThem) {
    FakeDisplay display;
    // A total above the 32-bit limit and a free figure below it, so the two cannot be mistaken for
    // each other.
    display.memory = {6 * kGiB, kGiB};
    Created dd(display);
    ASSERT_EQ(dd.created, kDdOk);
    IDirectDraw7* object = dd.object;

    // Non-local memory is not reported: zeros, without asking the adapter.
    DDSCAPS2 nonLocal{kDdsCapsVideoMemory | kDdsCapsNonLocalVidMem, 0, 0, 0};
    // Non-zero start values prove that the zeros below are stored and not just left over.
    DWORD total = 7, free = 7;
    ASSERT_EQ(object->GetAvailableVidMem(&nonLocal, &total, &free), kDdOk);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(display.counts.memoryReads, 0);
    // Either figure may be left out.
    DDSCAPS2 local{kDdsCapsVideoMemory | kDdsCapsLocalVidMem, 0, 0, 0};
    // The first query that needs the adapter, and so the one that reads memory; the later ones
    // reuse its figures, which is why the count at the end of the test is still 1.
    ASSERT_EQ(object->GetAvailableVidMem(&local, nullptr, &free), kDdOk);
    EXPECT_EQ(free, static_cast<DWORD>(kGiB));
    ASSERT_EQ(object->GetAvailableVidMem(&local, &total, nullptr), kDdOk);
    EXPECT_EQ(total, 0xFFFFFFFFu);
    EXPECT_EQ(object->GetAvailableVidMem(nullptr, &total, &free), kDdErrInvalidParams);

    // Emulation has no memory; the sizes are checked before anything is
    // written.
    DDCAPS driver, hel;
    std::memset(&driver, 0, sizeof driver);
    // The fill pattern shows that GetCaps clears the emulation structure itself: dwCaps and
    // dwVidMemTotal must come back as 0, with dwSize kept.
    std::memset(&hel, 0xAB, sizeof hel);
    driver.dwSize = hel.dwSize = sizeof(DDCAPS);
    ASSERT_EQ(object->GetCaps(&driver, &hel), kDdOk);
    EXPECT_EQ(driver.dwVidMemTotal, 0xFFFFFFFFu);
    EXPECT_EQ(hel.dwSize, sizeof(DDCAPS));
    EXPECT_EQ(hel.dwVidMemTotal, 0u);
    EXPECT_EQ(hel.dwCaps, 0u);
    EXPECT_EQ(object->GetCaps(nullptr, nullptr), kDdErrInvalidParams);
    // Four bytes short of the full structure. The 5 placed in the total must survive the refusal,
    // and the same short structure is refused as the emulation argument too.
    driver.dwSize = sizeof(DDCAPS) - 4;
    driver.dwVidMemTotal = 5;
    EXPECT_EQ(object->GetCaps(&driver, nullptr), kDdErrInvalidParams);
    EXPECT_EQ(driver.dwVidMemTotal, 5u);
    EXPECT_EQ(object->GetCaps(nullptr, &driver), kDdErrInvalidParams);
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    // Not the size of the structure, so the call fails and the width of 7 stays untouched.
    desc.dwSize = 100;
    desc.dwWidth = 7;
    EXPECT_EQ(object->GetDisplayMode(&desc), kDdErrInvalidParams);
    EXPECT_EQ(desc.dwWidth, 7u);
    EXPECT_EQ(object->GetDisplayMode(nullptr), kDdErrInvalidParams);
    EXPECT_EQ(display.counts.memoryReads, 1);
}

TEST(StandinDirectDraw, CountsItsReferences) {
    FakeDisplay display;
    Created dd(display);
    ASSERT_EQ(dd.created, kDdOk);
    // The create hands over the first reference, so the first AddRef gives 2. Two more references
    // taken and two released leave the one that Created gives back.
    EXPECT_EQ(dd.object->AddRef(), 2u);
    EXPECT_EQ(dd.object->AddRef(), 3u);
    EXPECT_EQ(dd.object->Release(), 2u);
    EXPECT_EQ(dd.object->Release(), 1u);
    // The last release, at the end of the test, ends it (the sanitizer build
    // sees a leak or a use after free otherwise).
}

}  // namespace
}  // namespace hostcaps::platform::standin
