#include "core/usage/instance_names.h"

#include <climits>

namespace hostcaps::usage {

namespace {

// A decimal number of at most INT_MAX, digits only.
bool ParseDecimal(std::string_view digits, long long limit, long long* out) {
    if (digits.empty()) return false;
    long long v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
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
        const std::size_t need = (b & 0xE0) == 0xC0   ? 2
                                 : (b & 0xF0) == 0xE0 ? 3
                                 : (b & 0xF8) == 0xF0 ? 4
                                 : b < 0x80           ? 1
                                                      : 0;
        return need > back ? n - back : n;
    }
    return n;
}

// The parts of an instance around its last separator when what follows is a
// decimal number of at most INT_MAX.
bool SplitNumber(std::string_view instance, char separator, std::string_view* base, long long* number) {
    const std::size_t at = instance.rfind(separator);
    if (at == std::string_view::npos || !ParseDecimal(instance.substr(at + 1), INT_MAX, number)) return false;
    *base = instance.substr(0, at);
    return true;
}

// The surrogate a three-byte sequence ED A0..BF xx writes, else 0.
unsigned Surrogate(std::string_view text, std::size_t i) {
    if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xED) return 0;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
    return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

// The bytes a name stands for: escaped bytes as themselves, a pair of
// surrogates as the character they make, any other surrogate as U+FFFD.
// *kept: the length of those bytes before the name's own trailing U+FFFD
// characters (a surrogate's U+FFFD is not one of them).
std::string NameBytes(std::string_view text, std::size_t* kept) {
    std::string out;
    out.reserve(text.size());
    *kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned s = Surrogate(text, i);
        if (s == 0) {
            const bool replacement = text.compare(i, 3, "\xEF\xBF\xBD") == 0;
            out.push_back(text[i]);
            if (replacement) {
                out.append(text.substr(i + 1, 2));
                i += 3;
                continue;  // kept stays before it
            }
            ++i;
            *kept = out.size();
            continue;
        }
        const unsigned low = s >= 0xD800 && s <= 0xDBFF ? Surrogate(text, i + 3) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            const unsigned cp = 0x10000 + ((s - 0xD800) << 10) + (low - 0xDC00);
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            i += 6;
        } else if (s >= 0xDC80 && s <= 0xDCFF) {
            out.push_back(static_cast<char>(s - 0xDC00));
            i += 3;
        } else {
            out.append("\xEF\xBF\xBD");
            i += 3;
        }
        *kept = out.size();
    }
    return out;
}

}  // namespace

InstanceName::Wanted::Wanted(std::string_view wanted, std::size_t nameLimit) : empty(wanted.empty()), limit(nameLimit) {
    std::size_t keep = 0;
    bytes = NameBytes(wanted, &keep);
    fillsLimit = limit > 0 && bytes.size() >= limit;
    endsInReplacement = keep != bytes.size();
    if (endsInReplacement) kept = bytes.substr(0, keep);
}

bool InstanceName::Wanted::Matches(std::string_view processName) const {
    // The whole name: also a kernel thread's, which may be longer than the
    // limit of a process's own name.
    if (processName == bytes) return true;
    // A name the system cut to the limit: a longer wanted name matches on
    // its first limit bytes.
    if (limit == 0 || processName.size() != limit) return false;
    if (bytes.size() > limit && processName == std::string_view(bytes).substr(0, limit)) return true;
    // A name the kernel cut inside a character, as a decoder with
    // replacement gives it back: the whole characters, then one or more
    // replacement characters where the cut bytes were. (The decoding with
    // escapes gives the cut bytes back exactly: the match above.)
    const std::size_t whole = CompleteUtf8Prefix(processName);
    if (whole == processName.size() || !endsInReplacement) return false;
    return kept == processName.substr(0, whole);
}

bool NameMatches(std::string_view processName, std::string_view wanted, std::size_t limit) {
    return InstanceName::Wanted(wanted, limit).Matches(processName);
}

InstanceName::InstanceName(std::string_view instance, std::size_t limit) : text_(instance), whole_(instance, limit) {
    std::string_view base;
    long long number = 0;
    if (SplitNumber(instance, '_', &base, &number)) {
        hasPid_ = true;
        pid_ = static_cast<int>(number);
        pidBase_ = Wanted(base, limit);
    }
    if (SplitNumber(instance, '#', &base, &number)) {
        hasNumber_ = true;
        number_ = number;
        numberBase_ = Wanted(base, limit);
    }
}

bool InstanceName::Resolve(ProcessTable& table, ProcessEntry* out, std::vector<int>* pids, bool named) const {
    if (!out || !pids || text_.empty()) return false;

    // "name_<pid>": that process only. When the name before the suffix
    // already fills the system's name limit, no process name reaches
    // the suffix, so the instance cannot be a name of its own either: it
    // means that process or none, never another process of that name. So
    // does "_<pid>", whatever the process's name.
    if (hasPid_) {
        if (pidBase_.empty ? table.Read(pid_, out) : Read(table, pid_, pidBase_, out, named)) return true;
        if (pidBase_.empty || pidBase_.fillsLimit) return false;
    }

    table.Pids(pids);

    // "name#<k>": the k+1-th of that name.
    if (hasNumber_) {
        long long seen = 0;
        for (const int pid : *pids) {
            if (!Read(table, pid, numberBase_, out, named)) continue;
            if (seen++ == number_) return true;
        }
        // As above: with a base that fills the limit the whole instance
        // would only match that base again.
        if (numberBase_.fillsLimit) return false;
    }

    // The name itself: the first of that name.
    for (const int pid : *pids)
        if (Read(table, pid, whole_, out, named)) return true;
    return false;
}

bool InstanceName::Read(ProcessTable& table, int pid, const Wanted& wanted, ProcessEntry* out, bool named) {
    // The cheap look first (Linux: the comm file costs the kernel far less
    // than the stat file), the whole entry only for a process whose name
    // answers (to tell a zombie and to learn its start time). A name that
    // cannot be had the cheap way leaves the entry to say, unless named.
    char buffer[kPeekCapacity];
    std::string_view name;
    if (table.PeekName(pid, buffer, sizeof buffer, &name)) {
        if (!wanted.Matches(name)) return false;
    } else if (named) {
        return false;
    }
    return table.Read(pid, out) && wanted.Matches(out->name);
}

bool LookUpInstance(ProcessTable& table, std::string_view instance, ProcessEntry* out, std::string* name, bool* named) {
    if (!out || !name || !named) return false;
    std::vector<int> pids;
    if (!InstanceName(instance, table.NameLimit()).Resolve(table, out, &pids, true)) return false;
    char buffer[InstanceName::kPeekCapacity];
    std::string_view peeked;
    *named = table.PeekName(out->pid, buffer, sizeof buffer, &peeked);
    name->assign(*named ? peeked : std::string_view());
    return true;
}

bool ResolveInstance(ProcessTable& table, std::string_view instance, ProcessEntry* out) {
    std::vector<int> pids;
    return InstanceName(instance, table.NameLimit()).Resolve(table, out, &pids);
}

}  // namespace hostcaps::usage
