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

// The parts of an instance around its last separator when what follows is a
// decimal number of at most INT_MAX.
bool SplitNumber(std::u16string_view instance, char16_t separator, std::u16string_view* base, long long* number) {
    const std::size_t at = instance.rfind(separator);
    if (at == std::u16string_view::npos || !ParseDecimal(instance.substr(at + 1), INT_MAX, number)) return false;
    *base = instance.substr(0, at);
    return true;
}

}  // namespace

InstanceName::Wanted::Wanted(std::u16string_view wanted)
    : bytes(WideToBytes(wanted)), empty(wanted.empty()), fillsLimit(bytes.size() >= kNameLimit) {
    std::size_t keep = wanted.size();
    while (keep > 0 && wanted[keep - 1] == u'\uFFFD') --keep;
    endsInReplacement = keep != wanted.size();
    if (endsInReplacement) kept = WideToBytes(wanted.substr(0, keep));
}

bool InstanceName::Wanted::Matches(std::string_view processName) const {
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
    if (whole == processName.size() || !endsInReplacement) return false;
    return kept == processName.substr(0, whole);
}

bool NameMatches(std::string_view processName, std::u16string_view wanted) {
    return InstanceName::Wanted(wanted).Matches(processName);
}

InstanceName::InstanceName(std::u16string_view instance) : text_(instance), whole_(instance) {
    std::u16string_view base;
    long long number = 0;
    if (SplitNumber(instance, u'_', &base, &number)) {
        hasPid_ = true;
        pid_ = static_cast<int>(number);
        pidBase_ = Wanted(base);
    }
    if (SplitNumber(instance, u'#', &base, &number)) {
        hasNumber_ = true;
        number_ = number;
        numberBase_ = Wanted(base);
    }
}

bool InstanceName::Resolve(const std::string& root, ProcessEntry* out, std::vector<int>* pids) const {
    if (!out || !pids || text_.empty()) return false;

    // "name_<pid>": that process only. When the name before the suffix
    // already fills the kernel's kNameLimit bytes, no process name reaches
    // the suffix, so the instance cannot be a name of its own either: it
    // means that process or none, never another process of that name. So
    // does "_<pid>", whatever the process's name.
    if (hasPid_) {
        if (ReadProcess(root, pid_, out) && (pidBase_.empty || pidBase_.Matches(out->name))) return true;
        if (pidBase_.empty || pidBase_.fillsLimit) return false;
    }

    ListPids(root, pids);

    // "name#<k>": the k+1-th of that name.
    if (hasNumber_) {
        long long seen = 0;
        for (const int pid : *pids) {
            if (!ReadProcess(root, pid, out) || !numberBase_.Matches(out->name)) continue;
            if (seen++ == number_) return true;
        }
        // As above: with a base of kNameLimit bytes the whole instance
        // would only match that base again.
        if (numberBase_.fillsLimit) return false;
    }

    // The name itself: the first of that name.
    for (const int pid : *pids)
        if (ReadProcess(root, pid, out) && whole_.Matches(out->name)) return true;
    return false;
}

bool ResolveInstance(const std::string& root, std::u16string_view instance, ProcessEntry* out) {
    std::vector<int> pids;
    return InstanceName(instance).Resolve(root, out, &pids);
}

}  // namespace hostcaps::platform::proc
