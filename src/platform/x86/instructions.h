// The x86 instructions the processor code executes: the EFLAGS ID test,
// CPUID, XGETBV, RDTSC, the timed bit-scan loop and FXSAVE. One implementation per
// compiler; on any other processor the build says so and every instruction
// has a stated stand-in result (no CPUID, a counter that reads 0, nothing
// saved), which the identification reports as "no CPUID".
//
// Everything here is inline and needs no C++ runtime, so that the feature
// probe library can use it while linking nothing beyond libc.
#pragma once

#include <stdint.h>

#include "platform/x86/registers.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include "platform/x86/instructions_gcc.h"
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include "platform/x86/instructions_msvc.h"
#else
#include "platform/x86/instructions_none.h"
#endif
