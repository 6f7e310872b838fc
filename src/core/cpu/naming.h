// Processor naming: the vendor rules that choose the display name, the
// second-level cache size from the leaf-2 descriptors and the clean-up of the
// chosen name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/processor_info.h"

namespace hostcaps::cpu {

// Vendor dispatch, signature decoding, the vendor's further flags and the
// name, into the identification given.
void ChooseProcessorName(ProcessorInfo& info);

// 0 for no second-level cache, 1 when no byte is a size descriptor, else the
// size in kilobytes (1000 to the megabyte) of the last size descriptor.
std::int32_t L2SizeFromDescriptors(const ProcessorInfo& info);

// Removes leading spaces and a trailing clock frequency from the name of the
// identification.
void CleanProcessorName(ProcessorInfo& info);

// The clean-up on any zero-terminated buffer of `capacity` bytes (the text
// is taken up to its zero or the end of the buffer, whichever comes first).
void CleanName(char* name, std::size_t capacity);

}  // namespace hostcaps::cpu
