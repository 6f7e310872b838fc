// A fake machine for the processor-identification tests: kernel services and
// a processor in one object, so that the processor can answer per visited
// processor (initial APIC IDs) and the time-stamp counter can follow the
// performance counter.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu/cpuid_dump.h"
#include "core/cpu/processor_info.h"
#include "platform/kernel.h"
#include "platform/processor.h"
#include "platform/thread_placement.h"
#include "platform/utf8.h"
#include "support/fake_arm64.h"

namespace hostcaps::cpu::testing {

// Leaf-0 registers for a vendor string (EBX, EDX, ECX order of the text).
inline platform::CpuidRegisters VendorLeaf(const std::string& vendor, std::uint32_t maxLeaf = 2) {
    char text[12] = {};
    std::memcpy(text, vendor.data(), vendor.size() < 12 ? vendor.size() : 12);
    platform::CpuidRegisters r{};
    r.eax = maxLeaf;
    std::memcpy(&r.ebx, text + 0, 4);
    std::memcpy(&r.edx, text + 4, 4);
    std::memcpy(&r.ecx, text + 8, 4);
    return r;
}

// A signature from its fields.
inline std::uint32_t MakeSignature(std::uint32_t family, std::uint32_t model, std::uint32_t stepping,
                                   std::uint32_t extFamily = 0, std::uint32_t extModel = 0, std::uint32_t type = 0) {
    return (extFamily << 20) | (extModel << 16) | (type << 12) | (family << 8) | (model << 4) | stepping;
}

// The three brand-string leaves for a text of up to 48 bytes.
inline void SetBrandString(RecordedProcessor& p, const std::string& brand) {
    unsigned char bytes[48] = {};
    std::memcpy(bytes, brand.data(), brand.size() < 48 ? brand.size() : 48);
    for (std::uint32_t i = 0; i < 3; ++i) {
        platform::CpuidRegisters r{};
        std::memcpy(&r.eax, bytes + 16 * i + 0, 4);
        std::memcpy(&r.ebx, bytes + 16 * i + 4, 4);
        std::memcpy(&r.ecx, bytes + 16 * i + 8, 4);
        std::memcpy(&r.edx, bytes + 16 * i + 12, 4);
        p.Set(0x80000002u + i, r);
    }
}

class FakeMachine : public platform::ForwardingKernel, public RecordedProcessor, public platform::ThreadPlacement {
public:
    // ---- processor ----
    int cpuidAvailable = 1;
    std::vector<std::uint8_t> apicIds;  // initial APIC ID by processor number
    int currentProcessor = 0;
    int loopRuns = 0;
    std::uint16_t loopIterations = 0;
    std::function<void()> onLoop;  // e.g. advances the counter by a run's ticks

    int IsCpuidAvailable() override { return cpuidAvailable; }
    platform::CpuidRegisters Cpuid(std::uint32_t leaf) override {
        ++cpuidCalls;
        platform::CpuidRegisters r = RecordedProcessor::Cpuid(leaf);
        if (leaf == 1 && !apicIds.empty() && currentProcessor >= 0 &&
            currentProcessor < static_cast<int>(apicIds.size()))
            r.ebx = (r.ebx & 0x00FFFFFFu) | (std::uint32_t{apicIds[currentProcessor]} << 24);
        return r;
    }
    std::uint64_t ReadTimeStampCounter() override {
        // Without priority changes there are no try boundaries: the first rate.
        const std::size_t index = tries > 0 ? static_cast<std::size_t>(tries - 1) : 0;
        const double rate = cyclesPerTick.empty()
                                ? 0.0
                                : cyclesPerTick[index < cyclesPerTick.size() ? index : cyclesPerTick.size() - 1];
        return tscOrigin + static_cast<std::uint64_t>(std::llround(static_cast<double>(counter - counterAtTry) * rate));
    }
    void BitScanLoop(std::uint16_t iterations) override {
        ++loopRuns;
        loopIterations = iterations;
        if (onLoop) onLoop();
    }
    int cpuidCalls = 0;

    // ---- performance counter and time-stamp counter ----
    int frequencyOk = 1;
    std::int64_t frequency = 10000000;
    std::int64_t counter = 5000000000;  // well past 2^32 to exercise the 64-bit paths
    std::int64_t counterStep = 1000;    // per read
    int counterReads = 0;
    std::function<std::int64_t()> counterScript;  // replaces the step when set
    // Time-stamp cycles per counter tick for each try (the last repeats);
    // a try starts when the priority is raised.
    std::vector<double> cyclesPerTick{244.5};
    std::uint64_t tscOrigin = 0xFFFFFF00u;  // wraps the low 32 bits early
    int tries = 0;
    std::int64_t counterAtTry = 0;

    bool CounterFrequency(std::int64_t* f) override {
        if (!frequencyOk) return false;
        *f = frequency;
        return true;
    }
    bool ReadCounter(std::int64_t* c) override {
        ++counterReads;
        counter = counterScript ? counterScript() : counter + counterStep;
        *c = counter;
        return true;
    }

    // ---- thread priority ----
    // The priority a raise sets, and the one a failed read leaves: any
    // values that differ from every saved one the tests use.
    static constexpr int kRaisedPriority = 15;
    static constexpr int kUnreadablePriority = 0x7FFFFFFF;
    int priorityRead = 0;  // the thread's priority when it is saved
    int priority = 0;      // the thread's current priority
    std::vector<int> prioritySets;
    int readsAtRaisedPriority = 0;

    bool SaveThreadPriority() override {
        saved_ = priorityRead;
        return priorityRead != kUnreadablePriority;
    }
    void RaiseThreadPriority() override {
        SetPriority(kRaisedPriority);
        ++tries;
        counterAtTry = counter;
        tscOrigin += 0x10000000u;
    }
    void RestoreThreadPriority() override { SetPriority(saved_); }
    void SetPriority(int p) {
        prioritySets.push_back(p);
        priority = p;
    }
    int saved_ = 0;

    // ---- processors and affinity ----
    std::uint32_t processors = 4;
    std::uintptr_t processMask = 0xF;
    std::uintptr_t systemMask = 0xF;
    int affinityReadOk = 1;
    std::uintptr_t failingBits = 0;  // single-processor masks that cannot be set
    std::vector<std::uintptr_t> affinitySets;
    int sleeps = 0;
    int affinityReads = 0;

    // The thread placement over the masks: processors are the mask's bits,
    // a move sets a one-processor mask (and yields: a sleep), Restore sets
    // the mask read last.
    std::uint32_t ProcessorCount() override { return processors; }
    bool Allowed(std::vector<std::int32_t>* cpus, bool* everyOnline) override {
        ++affinityReads;
        cpus->clear();
        if (!affinityReadOk) return false;
        readMask = processMask;
        for (int i = 0; i < static_cast<int>(sizeof processMask * 8); ++i)
            if (processMask & (std::uintptr_t{1} << i)) cpus->push_back(i);
        if (everyOnline) *everyOnline = processMask == systemMask;
        return processMask != 0;
    }
    bool MoveTo(std::int32_t cpu) override {
        if (!SetMask(std::uintptr_t{1} << cpu)) return false;
        ++sleeps;
        return true;
    }
    void Restore() override { SetMask(readMask); }
    bool SetMask(std::uintptr_t mask) {
        affinitySets.push_back(mask);
        const bool single = mask != 0 && (mask & (mask - 1)) == 0;
        if (single && (mask & failingBits)) return false;
        processMask = mask;
        currentProcessor = -1;
        for (int i = 0; i < static_cast<int>(sizeof mask * 8); ++i)
            if (mask == (std::uintptr_t{1} << i)) currentProcessor = i;
        return true;
    }
    std::uintptr_t readMask = 0;

    // ---- loader ----
    std::string modulePath = "/nonexistent/hostcaps/_hostcaps.abi3.so";
    std::vector<std::string> loads;
    bool forwardLoads = true;

    std::string ModulePath(const void*) override { return modulePath; }
    platform::LibraryHandle OpenLibrary(const std::string& name) override {
        loads.push_back(name);
        return forwardLoads ? platform::ForwardingKernel::OpenLibrary(name) : nullptr;
    }
};

// Installs a fake machine.
class FakeMachineTest : public ::testing::Test {
protected:
    FakeMachineTest() : kernel_(machine), processor_(machine), placement_(machine), arm64Processor_(arm64) {}

    FakeMachine machine;
    // The fake machine is an x86 one, also when the tests run on ARM64.
    hostcaps::testing::FakeArm64Processor arm64;

private:
    platform::ScopedKernel kernel_;
    platform::ScopedProcessor processor_;
    platform::ScopedThreadPlacement placement_;
    platform::ScopedArm64Processor arm64Processor_;
};

}  // namespace hostcaps::cpu::testing
