// CPUID access: the readers, the decodings, the record and its accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu/identify.h"
#include "core/cpu/processor_info.h"
#include "support/fake_machine.h"

namespace hostcaps::cpu {
namespace {

using testing::FakeMachineTest;
using testing::VendorLeaf;

// Fake CPUID answers are loaded into the fixture's machine, an identification or a single reader
// is run, and the resulting record is compared field by field. The two signature decoders and the
// extended-leaf check are plain functions and are tested without a machine. Record tests must set
// the leaves before identifying, because a run reads the machine as it then stands. Passing an
// earlier record back into an identification shows which fields are cleared first and which
// survive. The last test leaves the fake aside and executes the real instructions of the host.
struct DecodeCase {
    const char* label;
    std::uint32_t signature;
    Signature extended;
    Signature basic;
};

TEST(SignatureDecoding, BothDecodingsAgreeOnlyWithoutExtendedFields) {
    // The extended decoding adds the extended family to the base family and puts the extended
    // model above the four model bits. With base 6/1 and extended 2/3 that gives family 6 + 2 = 8
    // and model 3 * 16 + 1 = 49, while the basic decoding stays at 6/1.
    const DecodeCase cases[] = {
        {"family 15 model 2 stepping 9", testing::MakeSignature(15, 2, 9), {15, 2, 9, 0}, {15, 2, 9, 0}},
        {"extended model 1, 6/7/6", testing::MakeSignature(6, 7, 6, 0, 1), {6, 23, 6, 0}, {6, 7, 6, 0}},
        {"extended family 1, 15/4/2", testing::MakeSignature(15, 4, 2, 1), {16, 4, 2, 0}, {15, 4, 2, 0}},
        {"extended family added below 15 too", testing::MakeSignature(6, 1, 0, 2, 3), {8, 49, 0, 0}, {6, 1, 0, 0}},
        {"type bits", testing::MakeSignature(5, 2, 1, 0, 0, 1), {5, 2, 1, 1}, {5, 2, 1, 0}},
        {"all fields full", 0x0FFF3FFFu, {255 + 15, 255, 15, 3}, {15, 15, 15, 0}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Signature e = DecodeSignatureExtended(c.signature);
        const Signature b = DecodeSignatureBasic(c.signature);
        EXPECT_EQ(e.family, c.extended.family);
        EXPECT_EQ(e.model, c.extended.model);
        EXPECT_EQ(e.stepping, c.extended.stepping);
        EXPECT_EQ(e.type, c.extended.type);
        EXPECT_EQ(b.family, c.basic.family);
        EXPECT_EQ(b.model, c.basic.model);
        EXPECT_EQ(b.stepping, c.basic.stepping);
        // The basic decoding drops the type bits, so the literal 0 is expected whatever the
        // signature holds, even for the row with type 1.
        EXPECT_EQ(b.type, 0);
    }
}

TEST(ExtendedLeaves, PresentOnlyAboveTheBaseLeaf) {
    EXPECT_FALSE(HasExtendedLeaves(0));
    EXPECT_FALSE(HasExtendedLeaves(0x7FFFFFFFu));
    EXPECT_FALSE(HasExtendedLeaves(0x80000000u));
    EXPECT_TRUE(HasExtendedLeaves(0x80000001u));
    EXPECT_TRUE(HasExtendedLeaves(0xFFFFFFFFu));  // compared unsigned
}

class ProcessorRecord : public FakeMachineTest {};

TEST_F(ProcessorRecord, ValuesAtLoadAndWithoutCpuid) {
    // Leaf 0 is filled in although CPUID is reported absent: if the code read it anyway, the
    // vendor would change from its dashes and the call count would rise.
    machine.cpuidAvailable = 0;
    machine.Set(0, VendorLeaf("GenuineIntel"));
    const ProcessorInfo p = IdentifyProcessor();
    EXPECT_EQ(machine.cpuidCalls, 0);  // nothing executes CPUID before the test said yes
    EXPECT_STREQ(p.vendor, "------------");
    EXPECT_EQ(p.family, -1);
    EXPECT_EQ(p.model, -1);
    EXPECT_EQ(p.stepping, -1);
    EXPECT_EQ(p.type, -1);
    EXPECT_EQ(p.name[0], 0);
    EXPECT_EQ(p.identified, 0);
    char out[8] = "unset";
    // A refused copy returns -1 and must not touch the caller's buffer, which is why the buffer
    // starts with known text.
    EXPECT_EQ(CopyProcessorName(p, out), -1);
    EXPECT_STREQ(out, "unset");
    // The clock is 0 without any measurement: the time stamp counter is not read and the thread is
    // not pinned to a processor.
    EXPECT_EQ(GetProcessorClock(p), 0);
    EXPECT_EQ(machine.counterReads, 0);
    EXPECT_TRUE(machine.affinitySets.empty());
}

TEST_F(ProcessorRecord, VendorIsEbxEdxEcxInOrder) {
    platform::CpuidRegisters r{};
    std::memcpy(&r.ebx, "Auth", 4);
    std::memcpy(&r.edx, "enti", 4);
    std::memcpy(&r.ecx, "cAMD", 4);
    machine.Set(0, r);
    ProcessorInfo p = ProcessorInfoAtLoad();
    ReadVendor(p);
    EXPECT_STREQ(p.vendor, "AuthenticAMD");
    EXPECT_EQ(p.vendor[12], 0);
}

TEST_F(ProcessorRecord, CacheDescriptorsAreStoredLowByteFirst) {
    // The registers are given as EAX, EBX, ECX, EDX and stored in that order. 0x0A0B0C0D in ECX
    // therefore lands at bytes 8 to 11 as 0D 0C 0B 0A.
    machine.Set(2, {0x03020101u, 0x04030201u, 0x0A0B0C0Du, 0x80706050u});
    ProcessorInfo p = ProcessorInfoAtLoad();
    ReadCacheDescriptors(p);
    const std::uint8_t expected[16] = {0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x04,
                                       0x0D, 0x0C, 0x0B, 0x0A, 0x50, 0x60, 0x70, 0x80};
    EXPECT_EQ(std::memcmp(p.cacheDescriptors, expected, 16), 0);
}

TEST_F(ProcessorRecord, BrandStringOfFortyEightCharactersStaysTerminated) {
    const std::string brand(48, 'Z');
    testing::SetBrandString(machine, brand);
    ProcessorInfo p = ProcessorInfoAtLoad();
    // Overwriting the 48 text bytes but not the one after them leaves the terminator from load
    // time as the one that must end a full-length name.
    std::memset(p.name, 'x', 48);
    ReadBrandString(p);
    // CopyProcessorName answers -1 until this is set, and ReadBrandString was called here outside
    // a full identification.
    p.identified = 1;
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(CopyProcessorName(p, out), 48);
    EXPECT_EQ(std::string(out), brand);
    // A null buffer asks for the length alone.
    EXPECT_EQ(CopyProcessorName(p, nullptr), 48);
}

TEST_F(ProcessorRecord, NameIsHandedOutOnlyAfterACompleteIdentification) {
    machine.Set(0, VendorLeaf("GenuineIntel"));
    machine.Set(2, {0x03020101u, 0, 0, 0x0C040843u});
    machine.cyclesPerTick = {50.0};  // 500 MHz
    // EDX bits 23, 25 and 4 stand for MMX, SSE and the time stamp counter. Bit 26 is left clear,
    // so SSE2 must come out as 0.
    machine.Set(1, {testing::MakeSignature(6, 7, 3), 0, 0, (1u << 23) | (1u << 25) | (1u << 4)});
    const ProcessorInfo named = IdentifyProcessorName();
    EXPECT_EQ(CopyProcessorName(named, nullptr), -1);  // the run has not finished
    const ProcessorInfo p = IdentifyProcessor(named);
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(CopyProcessorName(p, out), 17);
    EXPECT_STREQ(out, "Intel Pentium III");
    EXPECT_EQ(GetProcessorClock(p), 500);
    EXPECT_EQ(p.hasMMX, 1);
    EXPECT_EQ(p.hasSSE, 1);
    EXPECT_EQ(p.hasSSE2, 0);
    EXPECT_EQ(p.identified, 1);
}

TEST_F(ProcessorRecord, EachIdentificationClearsTheFlagsItRereads) {
    machine.Set(0, VendorLeaf("AuthenticAMD"));
    machine.Set(1, {testing::MakeSignature(6, 4, 2), 0, 0, (1u << 23) | (1u << 4)});
    machine.Set(0x80000000u, {0x80000004u, 0, 0, 0});
    // Bits 31 and 30 of EDX report 3DNow and its extension.
    machine.Set(0x80000001u, {0, 0, 0, 0xC0000000u});
    testing::SetBrandString(machine, "AMD Athlon(tm) Processor");
    const ProcessorInfo first = IdentifyProcessor();
    EXPECT_EQ(first.has3DNow, 1);
    EXPECT_EQ(first.hasExt3DNow, 1);
    EXPECT_EQ(first.hasMMX, 1);

    // The same processor with its extended leaves gone and no MMX.
    machine.Set(0x80000000u, {0x80000000u, 0, 0, 0});
    machine.Set(1, {testing::MakeSignature(6, 4, 2), 0, 0, 1u << 4});
    // Starting from the first record, whose flags are 1, shows that they are cleared before
    // reading. A leaf that is no longer there then gives 0 and not the old answer.
    const ProcessorInfo second = IdentifyProcessor(first);
    EXPECT_EQ(second.has3DNow, 0);
    EXPECT_EQ(second.hasExt3DNow, 0);
    EXPECT_EQ(second.hasMMX, 0);
    EXPECT_STREQ(second.name, "AMD Athlon(tm) Processor");
}

TEST_F(ProcessorRecord, FieldsThatAreNotRereadKeepTheirValues) {
    // An Intel processor with extended leaves and an empty brand string:
    // PNI and MONITOR are read, leaf 2 names it.
    machine.Set(0, VendorLeaf("GenuineIntel"));
    machine.Set(1, {testing::MakeSignature(6, 7, 3), 0, 0x9u, (1u << 23) | (1u << 4)});
    // Stored low byte first, EAX becomes 01 7C 00 00, which puts 0x7C at index 1.
    machine.Set(2, {0x00007C01u, 0, 0, 0});
    machine.Set(0x80000000u, {0x80000004u, 0, 0, 0});
    const ProcessorInfo first = IdentifyProcessor();
    EXPECT_STREQ(first.name, "Intel Pentium III Xeon");
    EXPECT_EQ(first.hasPNI, 1);
    EXPECT_EQ(first.hasMONITOR, 1);
    std::uint8_t descriptors[16];
    std::memcpy(descriptors, first.cacheDescriptors, 16);
    EXPECT_EQ(descriptors[1], 0x7C);

    // The next identification takes a path that reads neither leaf 1 ECX nor
    // leaf 2: what they gave last time stays, while the cleared fields are
    // written afresh.
    machine.Set(0x80000000u, {0x80000000u, 0, 0, 0});
    machine.Set(1, {testing::MakeSignature(15, 2, 9), 8, 0, 1u << 4});
    // Were leaf 2 read again, these zeros would replace the saved descriptors and the comparison
    // below would fail. The ECX of 0 in leaf 1 does the same job for PNI and MONITOR.
    machine.Set(2, {0, 0, 0, 0});
    const ProcessorInfo second = IdentifyProcessor(first);
    EXPECT_STREQ(second.name, "Intel Pentium 4");
    EXPECT_EQ(second.hasPNI, 1);
    EXPECT_EQ(second.hasMONITOR, 1);
    EXPECT_EQ(std::memcmp(second.cacheDescriptors, descriptors, 16), 0);
    EXPECT_EQ(second.hasMMX, 0);
    EXPECT_EQ(second.family, 15);
    EXPECT_EQ(second.model, 2);
    EXPECT_EQ(second.stepping, 9);
    EXPECT_EQ(second.identified, 1);
}

TEST(NativeProcessor, ExecutesTheInstructions) {
    platform::ProcessorServices& cpu = platform::NativeProcessor();
#if defined(__x86_64__) || defined(__i386__)
    // This has to stop the test on failure, since the next line executes CPUID.
    ASSERT_EQ(cpu.IsCpuidAvailable(), 1);
    const platform::CpuidRegisters leaf0 = cpu.Cpuid(0);
    EXPECT_GE(leaf0.eax, 1u);
    char vendor[13] = {};
    std::memcpy(vendor + 0, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    EXPECT_EQ(std::strlen(vendor), 12u) << vendor;
    // The loop between the two readings gives the counter time to advance, so the second one must
    // be strictly greater.
    const std::uint64_t before = cpu.ReadTimeStampCounter();
    cpu.BitScanLoop(4000);
    cpu.BitScanLoop(0);  // runs nothing (a 16-bit count of 0 would otherwise run 65536 times)
    EXPECT_GT(cpu.ReadTimeStampCounter(), before);
#else
    EXPECT_EQ(cpu.IsCpuidAvailable(), 0);
#endif
}

}  // namespace
}  // namespace hostcaps::cpu
