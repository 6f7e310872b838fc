// The display-capability snapshot against a fake display service.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/display/render_snapshot.h"
#include "platform/windows/directdraw.h"

namespace hostcaps {
namespace {

using hostcaps::display::ProcessRenderCap;
using hostcaps::display::SnapshotRenderCap;

using namespace platform;

// Checks how the display snapshot queries DirectDraw and what it stores, with no real display
// involved. FakeDisplay stands in for the service and hands out its FakeDirectDraw member, which
// answers from its fields and logs each query and release. A ScopedDisplay puts the fake in place,
// SnapshotRenderCap runs against it, and the test then looks at the record and the log. The record
// belongs to the process and outlives each test, so tests about untouched or zeroed fields first
// fill it with known values.
bool AllZeroAfter(const void* data, std::size_t size, std::size_t from) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = from; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// One DirectDraw object that answers from its fields and logs what it was
// asked. A query set to fail returns kDdErrGeneric and, unless told to
// write anyway, leaves its outputs as they were.
class FakeDirectDraw final : public IDirectDraw7 {
public:
    std::vector<std::string> log;
    std::uint32_t width = 1280, height = 1024, bitsPerPixel = 32;
    std::uint32_t vidMemTotal = 0x10000000u;
    std::uint32_t localTotal = 0x0F000000u, localFree = 0x0A000000u;
    bool modeFails = false, capsFails = false, memoryFails = false;
    bool writeOnFailure = false;
    bool descriptionsAsExpected = true;  // sizes, cleared bytes, capability bits
    // Starts at 1 for the reference that creation hands out, so one matching Release brings it to
    // 0.
    int references = 1;

    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override {
        log.push_back("GetDisplayMode");
        // The size field takes the first 4 bytes, so the zero check starts after it. It runs
        // before any early return, which means a query set to fail still has its arguments
        // checked.
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2) || !AllZeroAfter(desc, sizeof *desc, 4))
            descriptionsAsExpected = false;
        if (!desc) return kDdErrInvalidParams;
        // With writeOnFailure set this return is passed over: the outputs are written and the
        // error is returned at the end.
        if (modeFails && !writeOnFailure) return kDdErrGeneric;
        desc->dwWidth = width;
        desc->dwHeight = height;
        desc->ddpfPixelFormat.dwRGBBitCount = bitsPerPixel;
        return modeFails ? kDdErrGeneric : kDdOk;
    }
    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* helCaps) override {
        log.push_back("GetCaps");
        // Only the driver's capabilities are asked for, so a second structure counts as
        // unexpected.
        if (!driverCaps || helCaps || driverCaps->dwSize != sizeof(DDCAPS) ||
            !AllZeroAfter(driverCaps, sizeof *driverCaps, 4))
            descriptionsAsExpected = false;
        if (!driverCaps) return kDdErrInvalidParams;
        if (capsFails && !writeOnFailure) return kDdErrGeneric;
        driverCaps->dwVidMemTotal = vidMemTotal;
        return capsFails ? kDdErrGeneric : kDdOk;
    }
    HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) override {
        log.push_back("GetAvailableVidMem");
        // The capability bits must match exactly, and the other three words must be 0.
        if (!caps || caps->dwCaps != 0x10004000u || caps->dwCaps2 || caps->dwCaps3 || caps->dwCaps4 || !total || !free)
            descriptionsAsExpected = false;
        if (!caps || !total || !free) return kDdErrInvalidParams;
        if (memoryFails && !writeOnFailure) return kDdErrGeneric;
        *total = localTotal;
        *free = localFree;
        return memoryFails ? kDdErrGeneric : kDdOk;
    }
    // Not logged, so an extra AddRef shows up only in `references`.
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    // Counts down without deleting anything. The object is a member of FakeDisplay, and tests read
    // its log and count after the last release.
    ULONG Release() override {
        log.push_back("Release");
        return static_cast<ULONG>(--references);
    }
};

class FakeDisplay final : public DisplayServices {
public:
    FakeDirectDraw object;
    HRESULT createResult = kDdOk;
    bool handOut = true;  // hand the object back, whatever the result
    int creates = 0;
    bool argumentsAsExpected = true;

    // The result and the object are set separately, so a test can return an error along with an
    // object, or success with none.
    HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** out, const GUID& iid, void* outer) override {
        ++creates;
        if (driver || outer || iid != kIidDirectDraw7 || !out) argumentsAsExpected = false;
        if (!out) return kDdErrInvalidParams;
        *out = handOut ? &object : nullptr;
        return createResult;
    }
};

// Six different nonzero values, so a field that was cleared, overwritten or swapped can be told
// apart.
const RenderCap kEarlier = {11, 22, 33, 44, 55, 66};

void Fill(RenderCap* record, const RenderCap& values) { *record = values; }

// Compares raw bytes, which relies on the record having no padding between its fields.
bool Same(const RenderCap& a, const RenderCap& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RenderSnapshot, EachFieldFromItsQueryInOrderThenRelease) {
    FakeDisplay fake;
    // Declared after the fake, so it is destroyed first and the fake outlives the time it is
    // installed.
    ScopedDisplay scope(fake);
    RenderCap* record = SnapshotRenderCap();
    // The result is the process's own record and not a copy.
    ASSERT_EQ(record, ProcessRenderCap());
    EXPECT_EQ(record->screenWidth, 1280);
    EXPECT_EQ(record->screenHeight, 1024);
    EXPECT_EQ(record->colorDepth, 32);
    EXPECT_EQ(record->vramSize, 0x10000000);     // driver capabilities
    EXPECT_EQ(record->totalMemory, 0x0F000000);  // local video memory
    EXPECT_EQ(record->freeMemory, 0x0A000000);
    EXPECT_EQ(fake.creates, 1);
    EXPECT_TRUE(fake.argumentsAsExpected);
    EXPECT_TRUE(fake.object.descriptionsAsExpected);
    // The log fixes the order of the three queries and puts the single Release after the last of
    // them.
    EXPECT_EQ(fake.object.log,
              (std::vector<std::string>{"GetDisplayMode", "GetCaps", "GetAvailableVidMem", "Release"}));
    EXPECT_EQ(fake.object.references, 0);
}

TEST(RenderSnapshot, UnsignedValuesAreCopiedBitForBit) {
    FakeDisplay fake;
    fake.object.vidMemTotal = 0xFFFFFFFFu;
    fake.object.localTotal = 0x80000000u;
    fake.object.localFree = 0x80000001u;
    ScopedDisplay scope(fake);
    RenderCap* record = SnapshotRenderCap();
    ASSERT_NE(record, nullptr);
    // The stored fields are signed: 0xFFFFFFFF reads as -1, 0x80000000 as INT32_MIN and 0x80000001
    // as one more. No value is clamped.
    EXPECT_EQ(record->vramSize, -1);
    EXPECT_EQ(record->totalMemory, INT32_MIN);
    EXPECT_EQ(record->freeMemory, INT32_MIN + 1);
}

TEST(RenderSnapshot, FailedCreateLeavesTheRecordAndReleasesWhatItGot) {
    const struct {
        const char* label;
        HRESULT result;
        bool handOut;
        int releases;
    } cases[] = {
        {"failure, no object", kDdErrNoDirectDrawHw, false, 0},
        {"failure that still hands back an object", kDdErrGeneric, true, 1},
        {"success without an object", kDdOk, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeDisplay fake;
        fake.createResult = c.result;
        fake.handOut = c.handOut;
        ScopedDisplay scope(fake);
        Fill(ProcessRenderCap(), kEarlier);
        // Null is returned in all three cases, including a successful result that came without an
        // object.
        EXPECT_EQ(SnapshotRenderCap(), nullptr);
        EXPECT_TRUE(Same(*ProcessRenderCap(), kEarlier));
        // Builds `releases` copies of "Release": 0 gives an empty log, 1 a log with that single
        // entry. Any query would make the comparison fail.
        const std::vector<std::string> expected(static_cast<std::size_t>(c.releases), "Release");
        EXPECT_EQ(fake.object.log, expected);  // no query, released when handed out
    }
}

TEST(RenderSnapshot, FailedQueriesStoreZerosAndTheNextQueryStillRuns) {
    const struct {
        const char* label;
        bool mode, caps, memory;
        // In the record's field order: video memory, total, free, then width, height and depth. A
        // failed memory query therefore zeroes the second and third values.
        RenderCap expected;
    } cases[] = {
        {"display mode fails", true, false, false, {0x10000000, 0x0F000000, 0x0A000000, 0, 0, 0}},
        {"capabilities fail", false, true, false, {0, 0x0F000000, 0x0A000000, 1280, 1024, 32}},
        {"memory fails", false, false, true, {0x10000000, 0, 0, 1280, 1024, 32}},
        {"all fail", true, true, true, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeDisplay fake;
        fake.object.modeFails = c.mode;
        fake.object.capsFails = c.caps;
        fake.object.memoryFails = c.memory;
        ScopedDisplay scope(fake);
        // Filled with nonzero values first, so the zeros expected below must have been stored by
        // this call.
        Fill(ProcessRenderCap(), kEarlier);
        // A failed query does not fail the snapshot: the record is returned even when all three
        // fail.
        ASSERT_EQ(SnapshotRenderCap(), ProcessRenderCap());
        EXPECT_TRUE(Same(*ProcessRenderCap(), c.expected));
        EXPECT_EQ(fake.object.log,
                  (std::vector<std::string>{"GetDisplayMode", "GetCaps", "GetAvailableVidMem", "Release"}));
        EXPECT_EQ(fake.object.references, 0);
    }
}

TEST(RenderSnapshot, WhatAFailingQueryWroteIsStoredUnexamined) {
    FakeDisplay fake;
    fake.object.modeFails = fake.object.capsFails = fake.object.memoryFails = true;
    // The fake now writes its values and still returns an error. The values are expected in the
    // record, so the query's result does not decide what is stored; the zeros in the test above
    // come from outputs that nobody wrote.
    fake.object.writeOnFailure = true;
    ScopedDisplay scope(fake);
    ASSERT_NE(SnapshotRenderCap(), nullptr);
    EXPECT_TRUE(Same(*ProcessRenderCap(), RenderCap{0x10000000, 0x0F000000, 0x0A000000, 1280, 1024, 32}));
}

TEST(RenderSnapshot, TwoCallsGiveTheSameRecordWithTheLatestValues) {
    FakeDisplay first;
    RenderCap* a;
    {
        // The inner block removes the first display before the second is installed.
        ScopedDisplay scope(first);
        a = SnapshotRenderCap();
    }
    FakeDisplay second;
    second.object.width = 800;
    second.object.height = 600;
    second.object.bitsPerPixel = 16;
    ScopedDisplay scope(second);
    RenderCap* b = SnapshotRenderCap();
    ASSERT_NE(a, nullptr);
    // Both calls return the same address, so a caller that kept `a` sees the second snapshot
    // through it: the width is 800, no longer 1280.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->screenWidth, 800);
    EXPECT_EQ(a->colorDepth, 16);
    // Each object is released by the call that created it, so nothing is held from one snapshot to
    // the next.
    EXPECT_EQ(first.object.references, 0);
    EXPECT_EQ(second.object.references, 0);
}

}  // namespace
}  // namespace hostcaps
