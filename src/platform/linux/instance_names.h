// PDH-style process instance names over the list of processes /proc shows:
// "name", "name#<k>" and "name_<pid>".
#pragma once

#include <string>
#include <string_view>

#include "platform/linux/proc_stat.h"

namespace hostcaps::platform::proc {

// Whether a process name (the kernel's bytes) answers to the wanted name,
// whose UTF-16 is the bytes as BytesToWide decodes them (bytes that are not
// UTF-8 as U+DC80..U+DCFF): the same bytes, whatever their length (kernel
// threads have names longer than kNameLimit); a name the kernel cut to
// kNameLimit bytes also answers to a longer wanted name that starts with it,
// and, when cut inside a character, to the name as a decoder gives it back
// with replacement characters for the cut bytes.
bool NameMatches(std::string_view processName, std::u16string_view wanted);

// Finds the process of a PDH instance name:
//   "name_<pid>"  exactly that process, when it runs and its name matches;
//   "name#<k>"    the k+1-th running process of that name in order of pid;
//   "name"        the first running process of that name in order of pid.
// An instance with a suffix that does not resolve is also tried as a name of
// its own, unless the part before the suffix already fills kNameLimit bytes.
bool ResolveInstance(const std::string& root, std::u16string_view instance, ProcessEntry* out);

}  // namespace hostcaps::platform::proc
