// The processor identification record, the CPUID readers that fill it, the
// two signature decodings and the accessors through which the snapshot reads
// the result. Every reader executes CPUID afresh through the processor seam.
// The identification is a value; the snapshot keeps the process's copy.
#pragma once

#include <cstdint>

namespace hostcaps::cpu {

struct ProcessorInfo {
    char vendor[13];  // 12 characters and a zero that is never written
    std::int32_t type;
    std::int32_t family;
    std::int32_t model;
    std::int32_t stepping;
    char name[64];  // the brand string fills bytes 0..47; 48..63 stay zero
    std::int32_t hasMMX;
    std::int32_t hasSSE;
    std::int32_t hasSSE2;
    std::int32_t hasPNI;
    std::int32_t hasMONITOR;
    std::int32_t has3DNow;
    std::int32_t hasExt3DNow;
    std::uint8_t cacheDescriptors[16];  // leaf 2: EAX, EBX, ECX, EDX, low byte first
    std::int32_t clockMHz;
    std::int32_t logicalPerPackage;
    std::int32_t processorCount;
    std::int32_t logicalStatus;
    std::int32_t identified;
};

// The record before any identification: vendor "------------", type,
// family, model and stepping -1, everything else 0.
ProcessorInfo ProcessorInfoAtLoad();

int IsCpuidAvailable();

// The readers, one CPUID execution each (ReadBrandString: three); those that
// fill text fields write into the record given.
void ReadVendor(ProcessorInfo& info);
std::uint32_t ReadSignature();
std::uint32_t ReadBrandIndex();
std::uint32_t ReadFeaturesEdx();
std::uint32_t ReadFeaturesEcx();
void ReadCacheDescriptors(ProcessorInfo& info);
std::uint32_t ReadMaxExtendedLeaf();
std::uint32_t ReadExtendedFeaturesEdx();
void ReadBrandString(ProcessorInfo& info);

// Highest extended leaf above 0x80000000, compared unsigned.
bool HasExtendedLeaves(std::uint32_t maxExtendedLeaf);

struct Signature {
    std::int32_t family;
    std::int32_t model;
    std::int32_t stepping;
    std::int32_t type;
};

// Extended: family and model include the extended fields, for every family.
Signature DecodeSignatureExtended(std::uint32_t signature);
// Basic: the 4-bit fields alone; type is left 0.
Signature DecodeSignatureBasic(std::uint32_t signature);

// Copies the name with its zero into destination (when not null) and returns
// its length; -1, writing nothing, when the identification did not complete.
std::int32_t CopyProcessorName(const ProcessorInfo& info, char* destination);
std::int32_t GetProcessorClock(const ProcessorInfo& info);

}  // namespace hostcaps::cpu
