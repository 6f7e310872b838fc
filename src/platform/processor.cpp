// The native processor: CPUID, RDTSC and the bit-scan loop as GCC inline
// assembly for x86-64 and i386; elsewhere CPUID is absent and the rest are
// no-ops.
#include "platform/processor.h"

namespace hostcaps::platform {

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr unsigned long kIdFlag = 1ul << 21;

int NativeCpuidAvailable() {
    unsigned long before = 0;
    unsigned long after = 0;
#if defined(__x86_64__)
    // The pushes would land in the red zone of this function; step over it.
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
        : "r"(kIdFlag)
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
        : "r"(kIdFlag)
        : "cc", "memory");
#endif
    return ((before ^ after) & kIdFlag) != 0 ? 1 : 0;
}

CpuidRegisters NativeCpuid(std::uint32_t leaf) {
    CpuidRegisters r{};
#if defined(__i386__) && defined(__PIC__)
    // EBX holds the GOT pointer in position-independent i386 code.
    asm volatile(
        "xchgl %%ebx, %1\n\t"
        "cpuid\n\t"
        "xchgl %%ebx, %1\n\t"
        : "=a"(r.eax), "=&r"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
        : "a"(leaf), "c"(0u));
#else
    asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(0u));
#endif
    return r;
}

std::uint64_t NativeRdtsc() {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

void NativeBitScanLoop(std::uint16_t iterations) {
    if (iterations == 0) return;
    std::uint16_t count = iterations;
    std::uint32_t scratch = 0;
    const std::uint32_t operand = 0x80000000u;
    // One BSF, one 16-bit decrement and one branch per iteration, exactly;
    // volatile keeps the compiler from shortening or dropping it.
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
#else
int NativeCpuidAvailable() { return 0; }
CpuidRegisters NativeCpuid(std::uint32_t) { return CpuidRegisters{}; }
std::uint64_t NativeRdtsc() { return 0; }
void NativeBitScanLoop(std::uint16_t) {}
#endif

class X86Processor final : public ProcessorServices {
public:
    int IsCpuidAvailable() override { return NativeCpuidAvailable(); }
    CpuidRegisters Cpuid(std::uint32_t leaf) override { return NativeCpuid(leaf); }
    std::uint64_t ReadTimeStampCounter() override { return NativeRdtsc(); }
    void BitScanLoop(std::uint16_t iterations) override { NativeBitScanLoop(iterations); }
};

}  // namespace

ProcessorServices& NativeProcessor() {
    static X86Processor processor;
    return processor;
}

ProcessorServices& Processor() { return ScopedProcessor::InUse(NativeProcessor()); }

}  // namespace hostcaps::platform
