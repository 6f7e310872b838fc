/*
 * Reads CPUID through the platform's processor service and stores the registers as bytes in a
 * ProcessorInfo, or returns single values and decoded signatures. A record starts from
 * ProcessorInfoAtLoad, and each reader that takes one fills only its own field. The readers do not
 * test availability themselves: IsCpuidAvailable and HasExtendedLeaves tell callers what can be
 * asked.
 */
#include "core/cpu/processor_info.h"

#include <cstring>

#include "platform/processor.h"

namespace hostcaps::cpu {

namespace {

constexpr ProcessorInfo AtLoad() {
    ProcessorInfo p{};
    for (int i = 0; i < 12; ++i) p.vendor[i] = '-';
    p.vendor[12] = 0;
    p.type = -1;
    p.family = -1;
    p.model = -1;
    p.stepping = -1;
    return p;
}

platform::CpuidRegisters Cpuid(std::uint32_t leaf) { return platform::Processor().Cpuid(leaf); }

// Low byte first whatever the host's byte order, so text in a register comes out readable:
// 0x756E6547 becomes 47 65 6E 75, "Genu".
void StoreWord(std::uint8_t* at, std::uint32_t word) {
    at[0] = static_cast<std::uint8_t>(word);
    at[1] = static_cast<std::uint8_t>(word >> 8);
    at[2] = static_cast<std::uint8_t>(word >> 16);
    at[3] = static_cast<std::uint8_t>(word >> 24);
}

void StoreText(char* at, std::uint32_t word) {
    std::uint8_t bytes[4];
    StoreWord(bytes, word);
    std::memcpy(at, bytes, 4);
}

}  // namespace

ProcessorInfo ProcessorInfoAtLoad() { return AtLoad(); }

int IsCpuidAvailable() { return platform::Processor().IsCpuidAvailable() != 0 ? 1 : 0; }

// The text runs through EBX, EDX and ECX, not in register order: "Genu", "ineI", "ntel". The zero
// in vendor[12] is the one set at load.
void ReadVendor(ProcessorInfo& info) {
    const platform::CpuidRegisters r = Cpuid(0);
    StoreText(info.vendor + 0, r.ebx);
    StoreText(info.vendor + 4, r.edx);
    StoreText(info.vendor + 8, r.ecx);
}

std::uint32_t ReadSignature() { return Cpuid(1).eax; }
std::uint32_t ReadBrandIndex() { return Cpuid(1).ebx & 0xFFu; }
std::uint32_t ReadFeaturesEdx() { return Cpuid(1).edx; }
std::uint32_t ReadFeaturesEcx() { return Cpuid(1).ecx; }

void ReadCacheDescriptors(ProcessorInfo& info) {
    const platform::CpuidRegisters r = Cpuid(2);
    StoreWord(info.cacheDescriptors + 0, r.eax);
    StoreWord(info.cacheDescriptors + 4, r.ebx);
    StoreWord(info.cacheDescriptors + 8, r.ecx);
    StoreWord(info.cacheDescriptors + 12, r.edx);
}

std::uint32_t ReadMaxExtendedLeaf() { return Cpuid(0x80000000u).eax; }
std::uint32_t ReadExtendedFeaturesEdx() { return Cpuid(0x80000001u).edx; }

// Three leaves of 16 bytes fill name[0..48) and no zero is added; the byte after them, zero since
// load, ends a full-length text.
void ReadBrandString(ProcessorInfo& info) {
    for (std::uint32_t i = 0; i < 3; ++i) {
        const platform::CpuidRegisters r = Cpuid(0x80000002u + i);
        char* at = info.name + 16 * i;
        StoreText(at + 0, r.eax);
        StoreText(at + 4, r.ebx);
        StoreText(at + 8, r.ecx);
        StoreText(at + 12, r.edx);
    }
}

bool HasExtendedLeaves(std::uint32_t maxExtendedLeaf) { return maxExtendedLeaf > 0x80000000u; }

// Adds the extended fields for every base family: 0x906EA gives model 9 * 16 + 14 = 158, family 6,
// stepping 10.
Signature DecodeSignatureExtended(std::uint32_t s) {
    Signature d{};
    d.stepping = static_cast<std::int32_t>(s & 0xFu);
    d.model = static_cast<std::int32_t>(((s >> 16) & 0xFu) * 16u + ((s >> 4) & 0xFu));
    d.family = static_cast<std::int32_t>(((s >> 20) & 0xFFu) + ((s >> 8) & 0xFu));
    d.type = static_cast<std::int32_t>((s >> 12) & 0x3u);
    return d;
}

Signature DecodeSignatureBasic(std::uint32_t s) {
    Signature d{};
    d.stepping = static_cast<std::int32_t>(s & 0xFu);
    d.model = static_cast<std::int32_t>((s >> 4) & 0xFu);
    d.family = static_cast<std::int32_t>((s >> 8) & 0xFu);
    d.type = 0;
    return d;
}

// Gives the length without the zero, or -1 unless identified is 1. With a null destination it only
// measures, so a caller can first size a buffer of length + 1 bytes.
std::int32_t CopyProcessorName(const ProcessorInfo& info, char* destination) {
    if (info.identified != 1) return -1;
    // The name is always terminated inside its 64 bytes (bytes 48..63 are
    // never written); bound the scan all the same.
    std::size_t length = 0;
    while (length < sizeof info.name - 1 && info.name[length] != 0) ++length;
    if (destination) {
        std::memcpy(destination, info.name, length);
        destination[length] = 0;
    }
    return static_cast<std::int32_t>(length);
}

std::int32_t GetProcessorClock(const ProcessorInfo& info) { return info.clockMHz; }

}  // namespace hostcaps::cpu
