#include "platform/linux/instance_names.h"

#include <climits>

#include "platform/wide.h"

namespace hostcaps::platform::proc {

namespace {

// A decimal number of at most INT_MAX, digits only.
bool ParseDecimal(std::u16string_view digits, long long limit, long long* out) {
    if (digits.empty()) return false;
    long long v = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
        if (v > limit) return false;
    }
    *out = v;
    return true;
}

// Length of text without an incomplete UTF-8 sequence at its end.
std::size_t CompleteUtf8Prefix(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(text[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        const std::size_t need = Utf8SequenceLength(b);
        return need > back ? n - back : n;
    }
    return n;
}

// Whether a wanted name has at least the kernel's kNameLimit bytes, so that
// only its first kNameLimit bytes take part in a match.
bool FillsNameLimit(std::u16string_view wanted) { return WideToBytes(wanted).size() >= kNameLimit; }

}  // namespace

bool NameMatches(std::string_view processName, std::u16string_view wanted) {
    const std::string bytes = WideToBytes(wanted);
    // The whole name: also a kernel thread's, which may be longer than the
    // kNameLimit bytes the kernel keeps of a process's own name.
    if (processName == bytes) return true;
    // A name the kernel cut to kNameLimit bytes: a longer wanted name
    // matches on its first kNameLimit bytes.
    if (processName.size() != kNameLimit) return false;
    if (bytes.size() > kNameLimit && processName == std::string_view(bytes).substr(0, kNameLimit)) return true;
    // A name the kernel cut inside a character, as a decoder with
    // replacement gives it back: the whole characters, then one or more
    // replacement characters where the cut bytes were. (The decoding with
    // escapes gives the cut bytes back exactly: the match above.)
    const std::size_t whole = CompleteUtf8Prefix(processName);
    if (whole == processName.size()) return false;
    std::size_t keep = wanted.size();
    while (keep > 0 && wanted[keep - 1] == u'\uFFFD') --keep;
    if (keep == wanted.size()) return false;
    return WideToBytes(wanted.substr(0, keep)) == processName.substr(0, whole);
}

bool ResolveInstance(const std::string& root, std::u16string_view instance, ProcessEntry* out) {
    if (!out || instance.empty()) return false;

    // "name_<pid>": that process only. When the name before the suffix
    // already fills the kernel's kNameLimit bytes, no process name reaches
    // the suffix, so the instance cannot be a name of its own either: it
    // means that process or none, never another process of that name.
    const std::size_t underscore = instance.rfind(u'_');
    if (underscore != std::u16string_view::npos) {
        long long pid = 0;
        if (ParseDecimal(instance.substr(underscore + 1), INT_MAX, &pid)) {
            const std::u16string_view base = instance.substr(0, underscore);
            ProcessEntry e;
            if (ReadProcess(root, static_cast<int>(pid), &e) && NameMatches(e.name, base)) {
                *out = std::move(e);
                return true;
            }
            if (FillsNameLimit(base)) return false;
        }
    }

    const std::vector<ProcessEntry> all = ListProcesses(root);

    // "name#<k>": the k+1-th of that name.
    const std::size_t hash = instance.rfind(u'#');
    if (hash != std::u16string_view::npos) {
        long long k = 0;
        if (ParseDecimal(instance.substr(hash + 1), INT_MAX, &k)) {
            const std::u16string_view base = instance.substr(0, hash);
            long long seen = 0;
            for (const ProcessEntry& e : all) {
                if (!NameMatches(e.name, base)) continue;
                if (seen++ == k) {
                    *out = e;
                    return true;
                }
            }
            // As above: with a base of kNameLimit bytes the whole instance
            // would only match that base again.
            if (FillsNameLimit(base)) return false;
        }
    }

    // The name itself: the first of that name.
    for (const ProcessEntry& e : all) {
        if (NameMatches(e.name, instance)) {
            *out = e;
            return true;
        }
    }
    return false;
}

}  // namespace hostcaps::platform::proc
