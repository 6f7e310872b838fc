// The CPU state snapshot: identification results and the feature-probe
// library loaded from the module's own directory, with probe libraries built
// for these tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "core/cpu/cpu_snapshot.h"
#include "core/cpu/processor_info.h"
#include "featprobe/featprobe.h"
#include "platform/arm64_processor.h"
#include "platform/loader.h"
#include "platform/wide.h"
#include "support/fake_machine.h"
#include "support/library_probe.h"

namespace hostcaps::cpu {
namespace {

// The record handed to FeatProbe_Init: 32-bit words from byte 0, the flags in
// words 3 to 13, then the two buffer addresses (words 39 and 40 where an
// address is a word).
static_assert(offsetof(FeatProbeInfo, words) == 0, "success word at byte 0");
// Words are four bytes wide, so word 3 starts at byte 12 and word 13 at byte 52.
static_assert(offsetof(FeatProbeInfo, words[kFeatProbeMMX]) == 12, "flags start at byte 12");
static_assert(offsetof(FeatProbeInfo, words[kFeatProbeCMOV]) == 52, "flags end at byte 52");
// With four-byte addresses the layout is exact: 39 * 4 = 156, then 160, and 41 * 4 = 164 bytes in
// total. With other address sizes the first operand is true and the numbers are not checked.
static_assert(sizeof(void*) != 4 || (offsetof(FeatProbeInfo, buffer16) == 156 &&
                                     offsetof(FeatProbeInfo, buffer512) == 160 && sizeof(FeatProbeInfo) == 164),
              "41 words on a 32-bit target");
// This holds for every address size. Eight-byte addresses may need padding after word 38, moving
// the first one from byte 156 to 160, so the test is a lower bound and not an equality.
static_assert(offsetof(FeatProbeInfo, buffer16) >= 39 * 4 &&
                  offsetof(FeatProbeInfo, buffer512) > offsetof(FeatProbeInfo, buffer16),
              "the buffers follow word 38");

using testing::FakeMachineTest;

std::string ProbeDir(const char* kind) { return std::string(HOSTCAPS_CPU_PROBE_DIR) + "/" + kind; }

// Cuts at the last slash and drops it, so "/a/b.so" gives "/a". A path with no slash comes back
// whole, because rfind then returns npos.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool IsLoaded(const std::string& path) { return hostcaps::testing::IsLibraryMapped(path); }

// The snapshot finds the probe library through the directory of the module, so a test picks a
// library by moving the fake module into another directory. The processor stays the same unless a
// test changes the machine.
class Snapshot : public FakeMachineTest {
protected:
    Snapshot() {
        // An AMD K6-2 at 350 MHz.
        machine.Set(0, testing::VendorLeaf("AuthenticAMD", 1));
        machine.Set(1, {testing::MakeSignature(5, 8, 12), 0, 0, 0x008021BFu});
        machine.Set(0x80000000u, {0x80000005u, 0, 0, 0});
        // Bit 31 is set and bit 30 clear: the processor has 3DNow without the extension.
        machine.Set(0x80000001u, {0, 0, 0, 0x808029BFu});
        machine.cyclesPerTick = {35.0};
    }
    // Keeps the narrow path for LibraryPath and gives the machine the wide one. Both must name the
    // same directory, so change them together and call this before Run. The file name is dropped
    // when the library path is composed.
    void ModuleIn(const std::string& dir) {
        modulePath_ = dir + "/" HOSTCAPS_MODULE_FILE_NAME;
        machine.modulePath = platform::Utf8ToWide(modulePath_);
    }
    std::string LibraryPath() const {
        return DirectoryOf(modulePath_) + "/" + platform::WideToUtf8(platform::kFeatureProbeLibraryName);
    }

    // Runs a snapshot and checks that the probe library did not stay loaded.
    CPUState Run() {
        // The count is compared with its value before the call and not with zero, so libraries
        // opened elsewhere do not disturb the check.
        const std::size_t open = platform::OpenLibraryCount();
        CPUState* state = SnapshotCPUState();
        EXPECT_EQ(state, ProcessCPUState());
        EXPECT_EQ(platform::OpenLibraryCount(), open);
        EXPECT_FALSE(IsLoaded(LibraryPath()));
        // Returns a copy, because the next snapshot overwrites the shared record.
        return *state;
    }
    void ExpectNoFlags(const CPUState& s) {
        // Walks twelve consecutive 32-bit words: bCapability and the eleven flags behind it. The
        // loop depends on these fields staying adjacent, and its bound must grow with any added
        // flag.
        const std::int32_t* words = &s.bCapability;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i], 0) << "word " << i;
    }

    std::string modulePath_;
};

TEST_F(Snapshot, FlagWordsAreCopiedUnchanged) {
    ModuleIn(ProbeDir("alternate"));
    const CPUState s = Run();
    // Zeroing the whole record matters for the memcmp below, which also covers the bytes behind
    // the end of the name.
    CPUState expected{};
    std::strcpy(expected.name, "AMD K6-2");
    expected.clock = 350;
    expected.bCapability = 1;
    // These go to bMMX_Supported and the ten fields after it, matching words 3 to 13 of the
    // probe's record. The leading 2 shows that a flag is copied as it is and not reduced to 0 or
    // 1.
    const std::int32_t flags[11] = {2, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    std::memcpy(&expected.bMMX_Supported, flags, sizeof flags);
    // Words 1, 2 and 14 that the probe also set change nothing.
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    EXPECT_EQ(s.bMMX_Supported, 2);
    EXPECT_EQ(s.bCMOV_Supported, 1);
    ASSERT_EQ(machine.loads.size(), 1u);
    EXPECT_EQ(platform::WideToUtf8(machine.loads[0]), LibraryPath());
}

// Three ways to get no answer: the library reports failure, lacks the export, or is not there. In
// each the name and clock are still filled in, since they come from the identification and not
// from the probe.
TEST_F(Snapshot, UnsuccessfulMissingOrIncompleteLibraryGivesNoFlags) {
    for (const char* kind : {"word0zero", "noexport", "missing"}) {
        SCOPED_TRACE(kind);
        // The machine lives through the whole loop, so the log is emptied to count one load per
        // case.
        machine.loads.clear();
        ModuleIn(ProbeDir(kind));
        const CPUState s = Run();
        EXPECT_STREQ(s.name, "AMD K6-2");
        EXPECT_EQ(s.clock, 350);
        ExpectNoFlags(s);
        ASSERT_EQ(machine.loads.size(), 1u);
        EXPECT_EQ(platform::WideToUtf8(machine.loads[0]), LibraryPath());
    }
}

TEST_F(Snapshot, ProbeIsCalledAsAgreed) {
    ModuleIn(ProbeDir("contract"));
    const CPUState s = Run();
    EXPECT_EQ(s.bCapability, 1);
    EXPECT_EQ(s.bMMX_Supported, 1);
    // The probe for this test returns the result of its own checks in the SSE flag, one bit per
    // failed check. A nonzero value therefore tells which ones failed.
    EXPECT_EQ(s.bSSE_Supported, 0) << "failed checks, as bits";
}

// The flags come from the library alone, so they are present even when the identification has
// nothing to say and leaves an empty name and a clock of 0.
TEST_F(Snapshot, ProcessorWithoutCpuidStillAsksTheProbe) {
    machine.cpuidAvailable = 0;
    ModuleIn(ProbeDir("alternate"));
    const CPUState s = Run();
    EXPECT_STREQ(s.name, "");
    EXPECT_EQ(s.clock, 0);
    EXPECT_EQ(s.bCapability, 1);
    EXPECT_EQ(s.bMMX_Supported, 2);
    EXPECT_EQ(machine.cpuidCalls, 0);
}

TEST_F(Snapshot, EveryCallRefillsTheSameRecord) {
    // With no library to answer, the 7 written into a flag below can vanish only if the snapshot
    // clears the flags itself.
    ModuleIn(ProbeDir("missing"));
    CPUState* first = SnapshotCPUState();
    first->clock = 5;
    std::strcpy(first->name, "written by the caller");
    first->bSSE_Supported = 7;
    // The clock is ten times the cycles per tick, so 45 gives 450 MHz where the fixture's 35 gives
    // 350.
    machine.cyclesPerTick = {45.0};
    CPUState* second = SnapshotCPUState();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->clock, 450);
    EXPECT_STREQ(second->name, "AMD K6-2");
    EXPECT_EQ(second->bSSE_Supported, 0);
    // The caller's text has 21 characters and the new name 8. Copying just the new string would
    // leave the rest of the old one behind its terminator.
    for (std::size_t i = std::strlen(second->name); i < sizeof second->name; ++i) ASSERT_EQ(second->name[i], 0);
}

TEST_F(Snapshot, ModulePathsThatLocateNoLibrary) {
    machine.forwardLoads = false;
    // This is 302 characters long, more than the path buffer holds, so the module path arrives cut
    // off and its directory cannot be relied on.
    const hostcaps::platform::WideString longDir =
        HOSTCAPS_W("/") + hostcaps::platform::WideString(300, HOSTCAPS_W('d')) + HOSTCAPS_W("/");
    struct Case {
        const char* label;
        hostcaps::platform::WideString modulePath;
        std::uint32_t result;  // 0xFFFFFFFF: as the path gives
    } cases[] = {
        {"no module path", HOSTCAPS_W(""), 0},
        {"module path cut at the capacity", longDir + HOSTCAPS_W("_hostcaps.so"), 0xFFFFFFFFu},
        {"no directory", HOSTCAPS_W("_hostcaps.so"), 0xFFFFFFFFu},
        {"drive without directory", HOSTCAPS_W("C:_hostcaps.pyd"), 0xFFFFFFFFu},
        {"composed path too long",
         HOSTCAPS_W("/") + hostcaps::platform::WideString(248, HOSTCAPS_W('d')) + HOSTCAPS_W("/m.so"), 0xFFFFFFFFu},
    };
    // In the last case the module path itself fits with 254 characters, but its 250-character
    // directory plus the library name does not. No case may attempt a load, and a missing library
    // path must not cost the processor name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        machine.loads.clear();
        machine.modulePath = c.modulePath;
        machine.moduleNameResult = c.result;
        const CPUState s = *SnapshotCPUState();
        EXPECT_TRUE(machine.loads.empty());
        EXPECT_STREQ(s.name, "AMD K6-2");
        ExpectNoFlags(s);
    }
}

// Drive letters and backslashes are understood on every host, as this test is not limited to
// Windows.
TEST_F(Snapshot, WindowsPathKeepsItsDriveAndDirectory) {
    machine.forwardLoads = false;
    machine.modulePath = HOSTCAPS_W("C:\\Program Files\\hostcaps\\_hostcaps.pyd");
    SnapshotCPUState();
    ASSERT_EQ(machine.loads.size(), 1u);
    EXPECT_EQ(machine.loads[0], hostcaps::platform::WideString(HOSTCAPS_W("C:\\Program Files\\hostcaps\\")) +
                                    platform::kFeatureProbeLibraryName);
}

TEST(FeatureProbePath, BoundsEveryPart) {
    const hostcaps::platform::WideString name = platform::kFeatureProbeLibraryName;
    struct Case {
        const char* label;
        hostcaps::platform::WideString module;
        hostcaps::platform::WideString library;  // empty: none
    };
    // The two slashes and the filler make 259 minus the name length, so the composed path has 259
    // characters and its terminator takes the last of 260 places. The next string is one character
    // longer and leaves no room for the terminator.
    const hostcaps::platform::WideString fits = HOSTCAPS_W("/") +
                                                hostcaps::platform::WideString(259 - name.size() - 2, HOSTCAPS_W('f')) +
                                                HOSTCAPS_W("/");  // 259 with the name
    const hostcaps::platform::WideString over = HOSTCAPS_W("/") +
                                                hostcaps::platform::WideString(260 - name.size() - 2, HOSTCAPS_W('o')) +
                                                HOSTCAPS_W("/");  // 260 with the name
    // In the last two rows the directory counts from the backslash after the drive: 1 + 254 + 1 =
    // 256 is over the limit of 255, and 1 + 253 + 1 = 255 is within it. The second still gives
    // nothing, because drive, directory and library name together exceed 259 characters.
    const Case cases[] = {
        {"Linux path", HOSTCAPS_W("/usr/lib/hostcaps/_hostcaps.abi3.so"), HOSTCAPS_W("/usr/lib/hostcaps/") + name},
        {"root directory", HOSTCAPS_W("/_hostcaps.so"), HOSTCAPS_W("/") + name},
        {"Windows path", HOSTCAPS_W("D:\\py\\hostcaps\\_hostcaps.pyd"), HOSTCAPS_W("D:\\py\\hostcaps\\") + name},
        {"mixed separators", HOSTCAPS_W("D:\\py/hostcaps\\x/_hostcaps.pyd"), HOSTCAPS_W("D:\\py/hostcaps\\x/") + name},
        {"UNC path", HOSTCAPS_W("\\\\server\\share\\_hostcaps.pyd"), HOSTCAPS_W("\\\\server\\share\\") + name},
        {"no separator", HOSTCAPS_W("_hostcaps.so"), HOSTCAPS_W("")},
        {"drive only", HOSTCAPS_W("C:"), HOSTCAPS_W("")},
        {"empty", HOSTCAPS_W(""), HOSTCAPS_W("")},
        {"exactly fits", fits + HOSTCAPS_W("m.so"), fits + name},
        {"one too long", over + HOSTCAPS_W("m.so"), HOSTCAPS_W("")},
        {"directory over 255 characters",
         HOSTCAPS_W("C:\\") + hostcaps::platform::WideString(254, HOSTCAPS_W('x')) + HOSTCAPS_W("\\m"), HOSTCAPS_W("")},
        {"directory of 255 characters",
         HOSTCAPS_W("C:\\") + hostcaps::platform::WideString(253, HOSTCAPS_W('x')) + HOSTCAPS_W("\\m"), HOSTCAPS_W("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::WCHAR out[kLibraryPathCapacity];
        // Filling the buffer shows whether a refused path really leaves an empty string, which the
        // comparison below expects, and whether an accepted one is terminated.
        for (auto& ch : out) ch = HOSTCAPS_W('#');
        const bool ok = ComposeFeatureProbePath(c.module.c_str(), out);
        EXPECT_EQ(ok, !c.library.empty());
        EXPECT_EQ(hostcaps::platform::WideString(out), c.library);
    }
    platform::WCHAR out[kLibraryPathCapacity];
    EXPECT_FALSE(ComposeFeatureProbePath(nullptr, out));
}

TEST(FeatureProbeLibrary, ReportsTheProcessorsOwnBits) {
    // The project's probe library, loaded through the loader as the snapshot
    // does, against CPUID read here.
    const std::string path = HOSTCAPS_FEATPROBE_PATH;
    platform::ForwardingKernel kernel;
    // Replaces just the module path. Everything else is inherited, so the library goes through the
    // forwarding kernel's own loading.
    struct PathKernel : platform::ForwardingKernel {
        hostcaps::platform::WideString path;
        platform::DWORD GetModuleFileNameW(platform::HMODULE, platform::WCHAR* b, platform::DWORD c) override {
            std::uint32_t n = 0;
            // Leaves one place for the terminator. With a capacity of 4 and a longer path, three
            // characters are copied and 4 is returned, which is how the Windows function reports a
            // cut path; a path that fits returns its length.
            for (; n < path.size() && n + 1 < c; ++n) b[n] = path[n];
            b[n] = 0;
            return path.size() < c ? n : c;
        }
    } fake;
    fake.path = platform::Utf8ToWide(DirectoryOf(path) + "/_hostcaps.abi3.so");
    platform::ScopedKernel use(fake);
    const std::size_t open = platform::OpenLibraryCount();
    const CPUState s = *SnapshotCPUState();
    EXPECT_EQ(platform::OpenLibraryCount(), open);
    EXPECT_FALSE(IsLoaded(path));
    platform::ProcessorServices& cpu = platform::NativeProcessor();
    if (!cpu.IsCpuidAvailable()) {
        // An ARM64 probe answers that none of the x86 flags exists;
        // elsewhere nothing answers.
        const bool arm64 = platform::NativeArm64Processor().IsArm64();
        EXPECT_EQ(s.bCapability, arm64 ? 1 : 0);
// The field list calls this once per flag, so a flag added to the list is checked here too.
#define HOSTCAPS_EXPECT_FLAG_ZERO(Record, field, Kind, word) EXPECT_EQ(s.field, 0) << #field;
        HOSTCAPS_CPUSTATE_FEATURE_FLAGS(HOSTCAPS_EXPECT_FLAG_ZERO)
#undef HOSTCAPS_EXPECT_FLAG_ZERO
        return;
    }
    const platform::CpuidRegisters leaf0 = cpu.Cpuid(0);
    const platform::CpuidRegisters leaf1 = cpu.Cpuid(1);
    // The leaf is read only when the processor reports it. Otherwise the registers are zero and
    // every expectation built on them becomes 0.
    const bool extended = cpu.Cpuid(0x80000000u).eax >= 0x80000001u;
    const platform::CpuidRegisters ext = extended ? cpu.Cpuid(0x80000001u) : platform::CpuidRegisters{};
    // The three words spell GenuineIntel in the order EBX, EDX, ECX, low byte first.
    const bool intel = leaf0.ebx == 0x756E6547u && leaf0.edx == 0x49656E69u && leaf0.ecx == 0x6C65746Eu;
    auto bit = [](std::uint32_t w, int b) { return static_cast<std::int32_t>((w >> b) & 1u); };
    EXPECT_EQ(s.bCapability, 1);
    EXPECT_EQ(s.bMMX_Supported, bit(leaf1.edx, 23));
    EXPECT_EQ(s.bSSE_Supported, bit(leaf1.edx, 25));
    EXPECT_EQ(s.bSSE2_Supported, bit(leaf1.edx, 26));
    EXPECT_EQ(s.bPNI_Supported, bit(leaf1.ecx, 0));
    // Bit 22 of the extended leaf reports these instructions. On Intel processors SSE includes
    // them, so there the SSE bit counts as well.
    EXPECT_EQ(s.bSSEMMXExt_Supported, bit(ext.edx, 22) | (intel ? bit(leaf1.edx, 25) : 0));
    EXPECT_EQ(s.b3DNow_Supported, bit(ext.edx, 31));
    EXPECT_EQ(s.bExt3DNow_Supported, bit(ext.edx, 30));
    EXPECT_EQ(s.bHT_Supported, bit(leaf1.edx, 28));
    EXPECT_EQ(s.bRDTSC_Supported, bit(leaf1.edx, 4));
    EXPECT_EQ(s.bCMOV_Supported, bit(leaf1.edx, 15));
    // No CPUID bit read here tells about DAZ, so the test can check just that the answer is 0 or
    // 1.
    EXPECT_TRUE(s.bDAZ_Supported == 0 || s.bDAZ_Supported == 1);
}

}  // namespace
}  // namespace hostcaps::cpu
