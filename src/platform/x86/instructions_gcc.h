// GCC and Clang: the instructions as inline assembly, for x86-64 and i386.
#pragma once

#include <stdint.h>

namespace hostcaps::platform::x86 {

inline constexpr bool kAvailable = true;

// 1 when the EFLAGS ID bit can be toggled, which is how a processor says it
// executes CPUID.
inline int CpuidFlagToggles() {
    // uintptr_t: the flags register is as wide as a pointer (unsigned long is
    // 32 bits on 64-bit Windows).
    const uintptr_t idFlag = uintptr_t{1} << 21;
    uintptr_t before = 0;
    uintptr_t after = 0;
#if defined(__x86_64__)
    // The pushes would land in the red zone of the caller; step over it.
    asm volatile(
        "addq $-128, %%rsp\n\t"
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq %2, %1\n\t"
        "pushq %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %1\n\t"
        "pushq %0\n\t"  // put the original flags back
        "popfq\n\t"
        "subq $-128, %%rsp\n\t"
        : "=&r"(before), "=&r"(after)
        : "r"(idFlag)
        : "cc", "memory");
#else
    asm volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl %2, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl\n\t"
        : "=&r"(before), "=&r"(after)
        : "r"(idFlag)
        : "cc", "memory");
#endif
    return ((before ^ after) & idFlag) != 0 ? 1 : 0;
}

// CPUID with the leaf in EAX and the subleaf in ECX.
inline Registers CpuidSubleaf(uint32_t leaf, uint32_t subleaf) {
    Registers r{};
#if defined(__i386__) && defined(__PIC__)
    // EBX holds the GOT pointer in position-independent i386 code.
    asm volatile(
        "xchgl %%ebx, %1\n\t"
        "cpuid\n\t"
        "xchgl %%ebx, %1\n\t"
        : "=a"(r.eax), "=&r"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
        : "a"(leaf), "c"(subleaf));
#else
    asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
#endif
    return r;
}

// CPUID with the leaf in EAX and 0 in ECX.
inline Registers Cpuid(uint32_t leaf) { return CpuidSubleaf(leaf, 0); }

// XGETBV of XCR0: the register states the operating system has enabled.
// Only where CPUID says OSXSAVE (leaf 1, ECX bit 27); elsewhere it faults.
inline uint64_t ReadXcr0() {
    uint32_t lo = 0;
    uint32_t hi = 0;
    asm volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0u));  // xgetbv
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

inline uint64_t ReadTimeStampCounter() {
    uint32_t lo = 0;
    uint32_t hi = 0;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// `iterations` times: BSF of 0x80000000, a 16-bit decrement and a branch
// back while the count is not zero. Zero iterations run nothing.
inline void BitScanLoop(uint16_t iterations) {
    if (iterations == 0) return;
    uint16_t count = iterations;
    uint32_t scratch = 0;
    const uint32_t operand = 0x80000000u;
    // volatile keeps the compiler from shortening or dropping the loop.
    asm volatile(
        "1:\n\t"
        "bsfl %[op], %[res]\n\t"
        "decw %w[cnt]\n\t"
        "jnz 1b\n\t"
        : [res] "=&r"(scratch), [cnt] "+r"(count)
        : [op] "r"(operand)
        : "cc");
    (void)scratch;
}

// FXSAVE into a 512-byte, 16-byte aligned area.
inline void SaveFloatingPointState(void* area) {
    asm volatile("fxsave %0" : "=m"(*static_cast<uint8_t(*)[512]>(area)) : : "memory");
}

}  // namespace hostcaps::platform::x86
