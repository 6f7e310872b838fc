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
#include "support/fake_machine.h"
#include "support/library_probe.h"

namespace hostcaps::cpu {
namespace {

// The record handed to FeatProbe_Init: 32-bit words from byte 0, the flags in
// words 3 to 13, then the two buffer addresses (words 39 and 40 where an
// address is a word).
static_assert(offsetof(FeatProbeInfo, words) == 0, "success word at byte 0");
// Word 3 times 4 bytes gives byte 12. The probe libraries fill this record by position, so a
// shifted field would make them write flags where the snapshot does not read them.
static_assert(offsetof(FeatProbeInfo, words[kFeatProbeMMX]) == 12, "flags start at byte 12");
// Word 13 times 4 bytes gives byte 52. Bytes 12 to 52 in steps of four make eleven words, the same
// eleven flags that the tests below copy as one block.
static_assert(offsetof(FeatProbeInfo, words[kFeatProbeCMOV]) == 52, "flags end at byte 52");
// With 4-byte pointers nothing is padded: 39 * 4 = 156, 40 * 4 = 160 and 41 * 4 = 164. With wider
// pointers the first operand is true and the exact offsets are not checked.
static_assert(sizeof(void*) != 4 || (offsetof(FeatProbeInfo, buffer16) == 156 &&
                                     offsetof(FeatProbeInfo, buffer512) == 160 && sizeof(FeatProbeInfo) == 164),
              "41 words on a 32-bit target");
// This holds for any pointer width, so it gives only a lower bound and an order. With 8-byte
// aligned pointers, for example, byte 156 is rounded up to 160.
static_assert(offsetof(FeatProbeInfo, buffer16) >= 39 * 4 &&
                  offsetof(FeatProbeInfo, buffer512) > offsetof(FeatProbeInfo, buffer16),
              "the buffers follow word 38");

using testing::FakeMachineTest;

// The kind is the name of a subdirectory, so each probe variant can keep the one file name the
// snapshot looks for.
std::string ProbeDir(const char* kind) { return std::string(HOSTCAPS_CPU_PROBE_DIR) + "/" + kind; }

// Cuts at the last forward slash only. Without one, rfind gives npos and the whole string comes
// back, so callers must pass a path that has a directory.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool IsLoaded(const std::string& path) { return hostcaps::testing::IsLibraryMapped(path); }

// Fixture for a snapshot on a scripted processor. The constructor supplies the CPUID leaves and
// the tick rate, and a test then picks a probe with ModuleIn before calling Run, because Run
// derives the expected library path from what ModuleIn stored.
class Snapshot : public FakeMachineTest {
protected:
    Snapshot() {
        // An AMD K6-2 at 350 MHz.
        machine.Set(0, testing::VendorLeaf("AuthenticAMD", 1));
        // Bit 23 of the last register, the MMX bit, is set here, yet the tests without a usable
        // library expect every flag to be 0. That shows the flags come from the probe and not from
        // these leaves.
        machine.Set(1, {testing::MakeSignature(5, 8, 12), 0, 0, 0x008021BFu});
        // The first register is the highest extended leaf, so it has to be at least 0x80000001 for
        // the next leaf to count as present.
        machine.Set(0x80000000u, {0x80000005u, 0, 0, 0});
        machine.Set(0x80000001u, {0, 0, 0, 0x808029BFu});
        // Ten times this figure is the clock the record shows: 35.0 gives 350 and the 45.0 used
        // further down gives 450.
        machine.cyclesPerTick = {35.0};
    }
    // Stores the path twice, in the machine for the code under test and in modulePath_ for
    // LibraryPath, so that both work from the same directory.
    void ModuleIn(const std::string& dir) {
        modulePath_ = dir + "/" HOSTCAPS_MODULE_FILE_NAME;
        machine.modulePath = modulePath_;
    }
    // The expected place of the probe library: beside the module, under the platform's library
    // name.
    std::string LibraryPath() const { return DirectoryOf(modulePath_) + "/" + platform::kFeatureProbeLibraryName; }

    // Runs a snapshot and checks that the probe library did not stay loaded.
    CPUState Run() {
        // The count is taken before the call and compared after it, so a library that something
        // else holds open does not disturb the check.
        const std::size_t open = platform::OpenLibraryCount();
        CPUState* state = SnapshotCPUState();
        EXPECT_EQ(state, ProcessCPUState());
        EXPECT_EQ(platform::OpenLibraryCount(), open);
        EXPECT_FALSE(IsLoaded(LibraryPath()));
        // Returns a copy, because the pointer leads to the one record of the process and the next
        // snapshot overwrites it.
        return *state;
    }
    void ExpectNoFlags(const CPUState& s) {
        // Reads bCapability and the eleven flags after it as twelve consecutive 32-bit words, so
        // it depends on those fields staying adjacent in CPUState.
        const std::int32_t* words = &s.bCapability;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i], 0) << "word " << i;
    }

    std::string modulePath_;
};

// This probe answers 2 for the first flag. A snapshot that reduced flags to 0 or 1 would fail
// here.
TEST_F(Snapshot, FlagWordsAreCopiedUnchanged) {
    ModuleIn(ProbeDir("alternate"));
    const CPUState s = Run();
    // Starts from all zeros because memcmp below compares the whole record, including the bytes of
    // the name after its terminator.
    CPUState expected{};
    std::strcpy(expected.name, "AMD K6-2");
    expected.clock = 350;
    expected.bCapability = 1;
    // One value for each of words 3 to 13, in the record's order: MMX is 2 and CMOV, the last, is
    // 1.
    const std::int32_t flags[11] = {2, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    std::memcpy(&expected.bMMX_Supported, flags, sizeof flags);
    // Words 1, 2 and 14 that the probe also set change nothing.
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    // The block copy above relies on the order of the fields. These two checks tie the first and
    // the last flag to their names.
    EXPECT_EQ(s.bMMX_Supported, 2);
    EXPECT_EQ(s.bCMOV_Supported, 1);
    // One load with the full path also shows that the bare library name was not tried as well.
    ASSERT_EQ(machine.loads.size(), 1u);
    EXPECT_EQ(machine.loads[0], LibraryPath());
}

// Whatever goes wrong with the probe, the name and the clock must still be filled in, since they
// come from CPUID and the tick rate. Run also checks for each kind that nothing stays open.
TEST_F(Snapshot, UnsuccessfulMissingOrIncompleteLibraryGivesNoFlags) {
    for (const char* kind : {"word0zero", "noexport", "missing"}) {
        SCOPED_TRACE(kind);
        // The machine lives through the whole loop, so without this the second kind would find two
        // recorded loads.
        machine.loads.clear();
        ModuleIn(ProbeDir(kind));
        const CPUState s = Run();
        EXPECT_STREQ(s.name, "AMD K6-2");
        EXPECT_EQ(s.clock, 350);
        ExpectNoFlags(s);
        ASSERT_EQ(machine.loads.size(), 1u);
        EXPECT_EQ(machine.loads[0], LibraryPath());
    }
}

// This probe library checks how it is called and reports through its own flag words: the SSE word
// carries one bit for each failed check, so a nonzero value tells which part of the agreement was
// broken.
TEST_F(Snapshot, ProbeIsCalledAsAgreed) {
    ModuleIn(ProbeDir("contract"));
    const CPUState s = Run();
    EXPECT_EQ(s.bCapability, 1);
    EXPECT_EQ(s.bMMX_Supported, 1);
    EXPECT_EQ(s.bSSE_Supported, 0) << "failed checks, as bits";
}

TEST_F(Snapshot, ProcessorWithoutCpuidStillAsksTheProbe) {
    // Without CPUID there is no name and no clock, but the library is still loaded and its flags
    // are still taken.
    machine.cpuidAvailable = 0;
    ModuleIn(ProbeDir("alternate"));
    const CPUState s = Run();
    EXPECT_STREQ(s.name, "");
    EXPECT_EQ(s.clock, 0);
    EXPECT_EQ(s.bCapability, 1);
    EXPECT_EQ(s.bMMX_Supported, 2);
    // On such a processor the instruction itself would fault, so not even one call is allowed.
    EXPECT_EQ(machine.cpuidCalls, 0);
}

// The record belongs to the process and callers may write to it. A second call must replace each
// field, including the flags when no library answers: the 7 stored below has to become 0.
TEST_F(Snapshot, EveryCallRefillsTheSameRecord) {
    ModuleIn(ProbeDir("missing"));
    CPUState* first = SnapshotCPUState();
    first->clock = 5;
    std::strcpy(first->name, "written by the caller");
    first->bSSE_Supported = 7;
    // A new tick rate shows that the clock is measured again and not remembered: 350 becomes 450.
    machine.cyclesPerTick = {45.0};
    CPUState* second = SnapshotCPUState();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->clock, 450);
    EXPECT_STREQ(second->name, "AMD K6-2");
    EXPECT_EQ(second->bSSE_Supported, 0);
    // The caller's text has 21 characters and the new name 8, so a plain string copy would leave
    // the old tail behind the terminator. The rest of the buffer must be zero.
    for (std::size_t i = std::strlen(second->name); i < sizeof second->name; ++i) ASSERT_EQ(second->name[i], 0);
}

TEST_F(Snapshot, ModulePathsThatLocateNoLibrary) {
    machine.forwardLoads = false;
    const std::string longDir = "/" + std::string(300, 'd') + "/";
    // In the last case the module path has only 254 characters and is accepted as such. It is the
    // 250 characters of directory plus the library name that pass the limit of 259.
    struct Case {
        const char* label;
        std::string modulePath;
    } cases[] = {
        {"no module path", ""},
        {"module path past the capacity", longDir + "_hostcaps.so"},
        {"no directory", "_hostcaps.so"},
        {"drive without directory", "C:_hostcaps.pyd"},
        {"composed path too long", "/" + std::string(248, 'd') + "/m.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        machine.loads.clear();
        machine.modulePath = c.modulePath;
        // Run does not fit here: it checks LibraryPath, which is built from modulePath_, and this
        // test sets only the machine's own path.
        const CPUState s = *SnapshotCPUState();
        EXPECT_TRUE(machine.loads.empty());
        EXPECT_STREQ(s.name, "AMD K6-2");
        ExpectNoFlags(s);
    }
}

// Backslashes count as separators on any platform the test runs on, and the space in the directory
// must survive.
TEST_F(Snapshot, WindowsPathKeepsItsDriveAndDirectory) {
    machine.forwardLoads = false;
    machine.modulePath = "C:\\Program Files\\hostcaps\\_hostcaps.pyd";
    SnapshotCPUState();
    ASSERT_EQ(machine.loads.size(), 1u);
    EXPECT_EQ(machine.loads[0], std::string("C:\\Program Files\\hostcaps\\") + platform::kFeatureProbeLibraryName);
}

TEST(FeatureProbePath, BoundsEveryPart) {
    const std::string name = platform::kFeatureProbeLibraryName;
    struct Case {
        const char* label;
        std::string module;
        std::string library;  // empty: none
    };
    // The two slashes take 2 units and the name its own length, so the filler is whatever remains
    // of 259.
    const std::string fits = "/" + std::string(259 - name.size() - 2, 'f') + "/";  // 259 with the name
    // One filler character more makes 260 units, the first length that is refused.
    const std::string over = "/" + std::string(260 - name.size() - 2, 'o') + "/";  // 260 with the name
    // The limits count 16-bit units, as the classic buffers did: a character
    // past U+FFFF takes two, any other one (and a byte that is not UTF-8) one.
    const std::string wideFits =
        "/" + std::string(259 - name.size() - 2 - 4, 'f') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/";
    // The nine bytes after the filler are three characters of 2, 3 and 4 bytes. They count as 1 +
    // 1 + 2 = 4 units, hence the 4 subtracted. Counting bytes would refuse the fitting path above
    // as well.
    const std::string wideOver =
        "/" + std::string(260 - name.size() - 2 - 4, 'o') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80/";
    // Three units for three bytes: FF and FE never occur in UTF-8, and C3 starts a sequence that
    // the slash after it does not continue.
    const std::string rawOver = "/" + std::string(260 - name.size() - 2 - 3, 'o') + "\xFF\xFE\xC3/";
    // In the last two cases the directory, without the drive but with both separators, has 256 and
    // 255 characters. The second is within the directory bound but still fails, because drive and
    // directory alone use 257 of the 259 units.
    const Case cases[] = {
        {"Linux path", "/usr/lib/hostcaps/_hostcaps.abi3.so", "/usr/lib/hostcaps/" + name},
        {"root directory", "/_hostcaps.so", "/" + name},
        {"Windows path", "D:\\py\\hostcaps\\_hostcaps.pyd", "D:\\py\\hostcaps\\" + name},
        {"mixed separators", "D:\\py/hostcaps\\x/_hostcaps.pyd", "D:\\py/hostcaps\\x/" + name},
        {"UNC path", "\\\\server\\share\\_hostcaps.pyd", "\\\\server\\share\\" + name},
        {"no separator", "_hostcaps.so", ""},
        {"drive only", "C:", ""},
        {"empty", "", ""},
        {"exactly fits", fits + "m.so", fits + name},
        {"one too long", over + "m.so", ""},
        {"exactly fits, counted in units", wideFits + "m.so", wideFits + name},
        {"one too long, counted in units", wideOver + "m.so", ""},
        {"one too long, bytes that are not UTF-8", rawOver + "m.so", ""},
        {"directory over 255 characters", "C:\\" + std::string(254, 'x') + "\\m", ""},
        {"directory of 255 characters", "C:\\" + std::string(253, 'x') + "\\m", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FeatureProbePath(c.module), c.library);
    }
}

TEST(FeatureProbeLibrary, ReportsTheProcessorsOwnBits) {
    // The project's probe library, loaded through the loader as the snapshot
    // does, against CPUID read here.
    const std::string path = HOSTCAPS_FEATPROBE_PATH;
    // Overrides only the module path, so that the snapshot looks in the directory of the built
    // library while the other calls are forwarded.
    struct PathKernel : platform::ForwardingKernel {
        std::string path;
        std::string ModulePath(const void*) override { return path; }
    } fake;
    fake.path = DirectoryOf(path) + "/_hostcaps.abi3.so";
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
        // A capability of 1 with all flags 0 means the probe answered and found none, while 0
        // means there was no answer.
        EXPECT_EQ(s.bCapability, arm64 ? 1 : 0);
// Expanded once for each flag in the list, so a flag added there is checked here too. The field
// name goes into the failure message.
#define HOSTCAPS_EXPECT_FLAG_ZERO(Record, field, Kind, word) EXPECT_EQ(s.field, 0) << #field;
        HOSTCAPS_CPUSTATE_FEATURE_FLAGS(HOSTCAPS_EXPECT_FLAG_ZERO)
#undef HOSTCAPS_EXPECT_FLAG_ZERO
        return;
    }
    const platform::CpuidRegisters leaf0 = cpu.Cpuid(0);
    const platform::CpuidRegisters leaf1 = cpu.Cpuid(1);
    // A leaf above the highest supported one may return unrelated data, so the registers count as
    // zero unless the processor reports the leaf.
    const bool extended = cpu.Cpuid(0x80000000u).eax >= 0x80000001u;
    const platform::CpuidRegisters ext = extended ? cpu.Cpuid(0x80000001u) : platform::CpuidRegisters{};
    // The vendor text GenuineIntel, four little-endian characters to a register, in the order ebx,
    // edx, ecx.
    const bool intel = leaf0.ebx == 0x756E6547u && leaf0.edx == 0x49656E69u && leaf0.ecx == 0x6C65746Eu;
    auto bit = [](std::uint32_t w, int b) { return static_cast<std::int32_t>((w >> b) & 1u); };
    EXPECT_EQ(s.bCapability, 1);
    EXPECT_EQ(s.bMMX_Supported, bit(leaf1.edx, 23));
    EXPECT_EQ(s.bSSE_Supported, bit(leaf1.edx, 25));
    EXPECT_EQ(s.bSSE2_Supported, bit(leaf1.edx, 26));
    EXPECT_EQ(s.bPNI_Supported, bit(leaf1.ecx, 0));
    // AMD reports the MMX extensions in an extended bit of their own. On Intel they came with SSE,
    // so there the SSE bit stands for them.
    EXPECT_EQ(s.bSSEMMXExt_Supported, bit(ext.edx, 22) | (intel ? bit(leaf1.edx, 25) : 0));
    EXPECT_EQ(s.b3DNow_Supported, bit(ext.edx, 31));
    EXPECT_EQ(s.bExt3DNow_Supported, bit(ext.edx, 30));
    EXPECT_EQ(s.bHT_Supported, bit(leaf1.edx, 28));
    EXPECT_EQ(s.bRDTSC_Supported, bit(leaf1.edx, 4));
    EXPECT_EQ(s.bCMOV_Supported, bit(leaf1.edx, 15));
    // DAZ has no CPUID bit. It shows in the MXCSR mask that FXSAVE stores, so only the range of
    // the answer is checked here.
    EXPECT_TRUE(s.bDAZ_Supported == 0 || s.bDAZ_Supported == 1);
}

}  // namespace
}  // namespace hostcaps::cpu
