/*
 * Reads, writes, replays and records CPUID leaves as text, one line of hexadecimal numbers per
 * leaf, grouped by logical processor. ParseCpuidDump and FormatCpuidDump convert between that text
 * and a CpuidDump, and UnreplayableReason tells whether a dump holds enough to stand in for a
 * processor. RecordedProcessor answers CPUID queries from stored leaves. The Record functions go
 * the other way and query a processor, following each leaf's own rule for where its subleaves end.
 * ProcessorInfoJson prints an identification as a JSON object.
 */
#include "core/cpu/cpuid_dump.h"

#include <cstdio>
#include <set>

#include "core/cpu/affinity_walk.h"

namespace hostcaps::cpu {

namespace {

// Newline is missing because lines are split on it first; carriage return is here so that lines
// ending in CR LF parse too.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes one to eight digits with an optional 0x, so the shifts cannot push out a digit. A bare
// "0x" is empty after the prefix and fails. *value is written only on success.
bool ParseHex(std::string_view token, std::uint32_t* value) {
    if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.remove_prefix(2);
    if (token.empty() || token.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : token) {
        const int d = HexValue(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    *value = v;
    return true;
}

// Makes a piece of the input fit for an error message: at most 24 bytes of it, with "..." when
// cut, and bytes outside printable ASCII shown as \xNN.
std::string Printable(std::string_view token) {
    std::string out;
    for (char c : token.substr(0, 24)) {
        // Through unsigned char, since a negative char would be sign-extended and print as eight
        // hex digits.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    if (token.size() > 24) out += "...";
    return out;
}

void AppendJsonText(std::string* out, const char* text, std::size_t capacity) {
    *out += '"';
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '"' || b == '\\') {
            *out += '\\';
            *out += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            *out += static_cast<char>(b);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            *out += esc;
        }
    }
    *out += '"';
}

// "<leaf>" or "<leaf>.<subleaf>".
bool ParseLeaf(std::string_view token, std::uint32_t* leaf, std::uint32_t* subleaf) {
    // "4.1" is leaf 4, subleaf 1, and "4" means subleaf 0. With a dot both sides must be numbers,
    // so "4." fails.
    const std::size_t dot = token.find('.');
    *subleaf = 0;
    if (dot == std::string_view::npos) return ParseHex(token, leaf);
    return ParseHex(token.substr(0, dot), leaf) && ParseHex(token.substr(dot + 1), subleaf);
}

enum class Marker { None, Number, TooLarge, Malformed };

// A comment that starts with the word "cpu" marks a processor: "# cpu N"
// with N decimal (Number, *number set), else TooLarge or Malformed; any
// other comment is None.
Marker ParseCpuMarker(std::string_view line, std::int32_t* number) {
    line.remove_prefix(1);  // '#'
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    // The word must end after "cpu": "# cpus 4" stays an ordinary comment, while "#cpu 4" counts
    // as a marker.
    if (line.size() < 3 || line.substr(0, 3) != "cpu" || (line.size() > 3 && !IsSpace(line[3]))) return Marker::None;
    line.remove_prefix(3);
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    if (line.empty()) return Marker::Malformed;
    std::int64_t n = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return Marker::Malformed;
        // Once past the limit n stops growing, so no length of digits can overflow it. The loop
        // still runs on to find a non-digit, which makes the line Malformed rather than TooLarge.
        if (n <= kMaxDumpCpuNumber) n = n * 10 + (c - '0');
    }
    if (n > kMaxDumpCpuNumber) return Marker::TooLarge;
    *number = static_cast<std::int32_t>(n);
    return Marker::Number;
}

// Returns false so that a caller can fail in one statement; error may be null.
bool Fail(std::string* error, std::size_t lineNumber, const std::string& what) {
    if (error) *error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
}

}  // namespace

// Works line by line into a local result and moves it to *dump only at the end, so a failed parse
// leaves *dump as it was. Text without any leaf still succeeds, with one processor that has none;
// UnreplayableReason is what reports that.
bool ParseCpuidDump(std::string_view text, CpuidDump* dump, std::string* error) {
    CpuidDump result(1);  // processor 0 until a "# cpu N" line says otherwise
    bool marked = false;
    // The processor numbers seen so far, kept to refuse a second section for the same one.
    std::set<std::int32_t> numbers;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        std::size_t first = 0;
        while (first < line.size() && IsSpace(line[first])) ++first;
        if (first == line.size()) continue;
        if (line[first] == '#') {
            std::int32_t number = 0;
            const Marker marker = ParseCpuMarker(line.substr(first), &number);
            if (marker == Marker::None) continue;
            if (marker == Marker::TooLarge)
                return Fail(error, lineNumber, "processor number above " + std::to_string(kMaxDumpCpuNumber));
            if (marker == Marker::Malformed)
                return Fail(error, lineNumber,
                            "expected \"# cpu N\" with N a decimal processor number, found \"" +
                                Printable(line.substr(first)) + "\"");
            // The first marker renames the default processor if no leaf came before it; otherwise
            // a new section is opened.
            if (!marked && result[0].leaves.empty()) {
                result[0].number = number;  // the first processor's leaves start here
            } else {
                // Leaves before the first marker belong to processor 0, so 0 counts as taken and a
                // later "# cpu 0" is refused as a duplicate.
                if (!marked) numbers.insert(0);
                result.push_back(RecordedCpu{number, {}});
            }
            marked = true;
            if (!numbers.insert(number).second)
                return Fail(error, lineNumber, "cpu " + std::to_string(number) + " listed twice");
            continue;
        }

        // The leaf, then EAX, EBX, ECX and EDX, in the order of the line.
        std::uint32_t values[5];
        std::uint32_t subleaf = 0;
        int count = 0;
        std::size_t at = first;
        while (at < line.size()) {
            while (at < line.size() && IsSpace(line[at])) ++at;
            if (at == line.size()) break;
            std::size_t end = at;
            while (end < line.size() && !IsSpace(line[end])) ++end;
            const std::string_view token = line.substr(at, end - at);
            // Tested before the token is stored, since a sixth one would be written past the end
            // of values.
            if (count == 5) return Fail(error, lineNumber, "more than five numbers");
            if (count == 0 ? !ParseLeaf(token, &values[0], &subleaf) : !ParseHex(token, &values[count])) {
                return Fail(error, lineNumber,
                            "\"" + Printable(token) + "\" is not a hex number of at most 8 digits" +
                                (count == 0 ? " (or <leaf>.<subleaf>)" : ""));
            }
            ++count;
            at = end;
        }
        if (count != 5)
            return Fail(error, lineNumber,
                        "expected <leaf> <eax> <ebx> <ecx> <edx>, found " + std::to_string(count) + " number" +
                            (count == 1 ? "" : "s"));
        // emplace keeps the entry already there, so when a section repeats a leaf and subleaf the
        // first line wins.
        result.back().leaves.emplace(std::make_pair(values[0], subleaf),
                                     platform::CpuidRegisters{values[1], values[2], values[3], values[4]});
    }
    if (dump) *dump = std::move(result);
    return true;
}

// An empty string means the dump can be replayed. Every listed processor needs its own leaf 0, so
// a marker with no leaves after it is enough to refuse a dump that is otherwise filled.
std::string UnreplayableReason(const CpuidDump& dump) {
    bool any = false;
    for (const RecordedCpu& cpu : dump) any = any || !cpu.leaves.empty();
    if (!any) return "no CPUID leaves";
    for (const RecordedCpu& cpu : dump)
        if (cpu.leaves.count({0, 0}) == 0)
            return "cpu " + std::to_string(cpu.number) + ": no leaf 0 (the vendor and the highest basic leaf)";
    return "";
}

std::string FormatCpuidDump(const CpuidDump& dump) {
    std::string out;
    // The marker is left out only for a single processor numbered 0, which is what ParseCpuidDump
    // assumes without one.
    const bool marked = dump.size() > 1 || (dump.size() == 1 && dump[0].number != 0);
    for (const RecordedCpu& cpu : dump) {
        if (marked) out += "# cpu " + std::to_string(cpu.number) + "\n";
        // Leaves with a subleaf above 0 get the suffix on all their lines, subleaf 0 included:
        // 00000004.0, 00000004.1. Others are printed bare, and the parser reads a bare leaf back
        // as subleaf 0.
        std::set<std::uint32_t> withSubleaves;
        for (const auto& entry : cpu.leaves)
            if (entry.first.second != 0) withSubleaves.insert(entry.first.first);
        for (const auto& [key, r] : cpu.leaves) {
            // The longest line is 54 characters: 17 for leaf and subleaf, 4 x 9 for the registers
            // and the newline.
            char line[80];
            if (withSubleaves.count(key.first))
                std::snprintf(line, sizeof line, "%08x.%x %08x %08x %08x %08x\n", key.first, key.second, r.eax, r.ebx,
                              r.ecx, r.edx);
            else
                std::snprintf(line, sizeof line, "%08x %08x %08x %08x %08x\n", key.first, r.eax, r.ebx, r.ecx, r.edx);
            out += line;
        }
    }
    return out;
}

// Both look the leaf up themselves. Cpuid returning the virtual
// CpuidSubleaf's result directly was read one word off by its callers in
// the i686 mingw-w64 build (a thiscall returning a struct, tail-calling
// another): the core tests under Wine caught it.
platform::CpuidRegisters RecordedProcessor::Cpuid(std::uint32_t leaf) { return Lookup(leaf, 0); }

platform::CpuidRegisters RecordedProcessor::CpuidSubleaf(std::uint32_t leaf, std::uint32_t subleaf) {
    return Lookup(leaf, subleaf);
}

// A leaf that was not recorded reads as four zeros, which a walk over subleaves takes as the end
// of its list.
platform::CpuidRegisters RecordedProcessor::Lookup(std::uint32_t leaf, std::uint32_t subleaf) const {
    const auto it = leaves_.find({leaf, subleaf});
    return it == leaves_.end() ? platform::CpuidRegisters{} : it->second;
}

// Records a fixed set of leaves without looking at the maximums, so a leaf above them is stored
// with whatever the processor returns. Without CPUID the result is empty.
CpuidLeaves RecordIdentificationLeaves(platform::ProcessorServices& processor) {
    CpuidLeaves leaves;
    if (!processor.IsCpuidAvailable()) return leaves;
    for (std::uint32_t leaf : {0u, 1u, 2u, 0x80000000u, 0x80000001u, 0x80000002u, 0x80000003u, 0x80000004u})
        leaves[{leaf, 0}] = processor.Cpuid(leaf);
    return leaves;
}

namespace {

// Subleaves recorded of one leaf at most, and leaves of one range.
constexpr std::uint32_t kMaxSubleaves = 64;
// A reported maximum this far or farther above the base is not believed, which bounds the work
// when leaf `base` returns unrelated data.
constexpr std::uint32_t kMaxLeavesPerRange = 0x100;

// How a leaf's subleaves are listed.
enum class Subleaves {
    None,         // subleaf 0 only
    UntilType,    // until the one whose type field (EAX[4:0]) is 0, that one included
    UntilLevel,   // until the one whose level type (ECX[15:8]) is 0, that one included
    MaxInEax,     // 0 to subleaf 0's EAX
    StateBits,    // leaf 0xD: 0, 1 and every state component the masks list
    UntilSgxType  // leaf 0x12: 0, 1, then until the type field (EAX[3:0]) is 0
};

// Sorts the leaves by how their list of subleaves ends. A leaf not named here is recorded with
// subleaf 0 alone, so one that has more must be added to its case.
Subleaves SubleavesOf(std::uint32_t leaf) {
    switch (leaf) {
        case 0x4:
        case 0x8000001Du:
            return Subleaves::UntilType;
        case 0xB:
        case 0x1F:
        case 0x80000026u:
            return Subleaves::UntilLevel;
        case 0x7:
        case 0x14:
        case 0x17:
        case 0x18:
        case 0x1D:
        case 0x20:
        case 0x23:
        case 0x24:
            return Subleaves::MaxInEax;
        case 0xD:
            return Subleaves::StateBits;
        case 0x12:
            return Subleaves::UntilSgxType;
        default:
            return Subleaves::None;
    }
}

// Stores subleaf 0 first, since its registers decide how the rest is walked. take then reads and
// stores one further subleaf and returns it, so the loops can test what they have just recorded.
void RecordLeaf(platform::ProcessorServices& p, std::uint32_t leaf, CpuidLeaves* out) {
    const platform::CpuidRegisters first = p.Cpuid(leaf);
    (*out)[{leaf, 0}] = first;
    const auto take = [&](std::uint32_t sub) {
        const platform::CpuidRegisters r = p.CpuidSubleaf(leaf, sub);
        (*out)[{leaf, sub}] = r;
        return r;
    };
    switch (SubleavesOf(leaf)) {
        case Subleaves::None:
            return;
        case Subleaves::UntilType:
            // sub grows inside the condition, so the first one taken is 1. Types 1, 2, 3, 3, 0
            // record subleaves 0 to 4, the terminator included; without a terminator the walk ends
            // after subleaf 63.
            for (std::uint32_t sub = 0, type = first.eax & 0x1Fu; type != 0 && ++sub < kMaxSubleaves;)
                type = take(sub).eax & 0x1Fu;
            return;
        case Subleaves::UntilLevel:
            for (std::uint32_t sub = 0, type = (first.ecx >> 8) & 0xFFu; type != 0 && ++sub < kMaxSubleaves;)
                type = (take(sub).ecx >> 8) & 0xFFu;
            return;
        case Subleaves::MaxInEax:
            // Subleaf 0's EAX is the highest subleaf, not a count, hence the inclusive test. The
            // second bound ends the loop when EAX is very large.
            for (std::uint32_t sub = 1; sub <= first.eax && sub < kMaxSubleaves; ++sub) take(sub);
            return;
        case Subleaves::StateBits: {
            const platform::CpuidRegisters one = take(1);
            // Subleaf 0 lists its components in EDX:EAX and subleaf 1 lists further ones in
            // EDX:ECX. The two masks are joined because either kind has a subleaf of its own.
            const std::uint64_t states =
                (first.eax | (std::uint64_t{first.edx} << 32)) | (one.ecx | (std::uint64_t{one.edx} << 32));
            // Subleaves 0 and 1 are already stored, so the search starts at bit 2. A mask of 0x7
            // adds only subleaf 2.
            for (std::uint32_t sub = 2; sub < 63; ++sub)
                if ((states >> sub) & 1u) take(sub);
            return;
        }
        case Subleaves::UntilSgxType:
            // Subleaf 1 has no type field to test, so it is taken outside the loop that looks for
            // one.
            take(1);
            for (std::uint32_t sub = 2; sub < kMaxSubleaves; ++sub)
                if ((take(sub).eax & 0xFu) == 0) break;
            return;
    }
}

// The leaves from `base` to the range's maximum (its leaf `base`'s EAX), or
// `base` alone where that is not a maximum of this range.
void RecordRange(platform::ProcessorServices& p, std::uint32_t base, CpuidLeaves* out) {
    // For base 0x80000000 an EAX of 0x80000008 records nine leaves. An EAX below the base records
    // the base alone; testing that first also keeps the subtraction from wrapping.
    std::uint32_t max = p.Cpuid(base).eax;
    if (max < base || max - base >= kMaxLeavesPerRange) max = base;
    for (std::uint32_t leaf = base; leaf <= max; ++leaf) RecordLeaf(p, leaf, out);
}

}  // namespace

CpuidLeaves RecordEveryLeaf(platform::ProcessorServices& p) {
    CpuidLeaves out;
    if (!p.IsCpuidAvailable()) return out;
    RecordRange(p, 0, &out);
    // Bit 31 of leaf 1's ECX says a hypervisor is present. Only then is the range at 0x40000000
    // read, and leaf 1 itself is consulted only when the basic maximum reaches it.
    if (p.Cpuid(0).eax >= 1 && ((p.Cpuid(1).ecx >> 31) & 1u)) RecordRange(p, 0x40000000u, &out);
    RecordRange(p, 0x80000000u, &out);
    return out;
}

// Takes a full set of leaves at each stop of the processor walk. CPUID answers for the processor
// that executes it, so the recording has to happen inside the callback, while the walk is at
// processor n.
CpuidDump RecordEveryProcessor(platform::ProcessorServices& processor, platform::ThreadPlacement& placement) {
    CpuidDump dump;
    if (!processor.IsCpuidAvailable()) return dump;
    ForEachProcessor(placement, [&](std::int32_t n) { dump.push_back(RecordedCpu{n, RecordEveryLeaf(processor)}); });
    // If the walk visited no processor, the current one is recorded as number 0, so that with
    // CPUID the dump has at least one section.
    if (dump.empty()) dump.push_back(RecordedCpu{0, RecordEveryLeaf(processor)});
    return dump;
}

std::string ProcessorInfoJson(const ProcessorInfo& p) {
    std::string out = "{\"vendor\": ";
    // The vendor text is 12 characters long, so that length is given here rather than the size of
    // its array.
    AppendJsonText(&out, p.vendor, 12);
    out += ", \"name\": ";
    AppendJsonText(&out, p.name, sizeof p.name);
    // The keys are plain literals and the values integers, so neither needs the escaping that the
    // two texts above go through.
    const std::pair<const char*, std::int32_t> numbers[] = {
        {"family", p.family},         {"model", p.model},       {"stepping", p.stepping},       {"type", p.type},
        {"hasMMX", p.hasMMX},         {"hasSSE", p.hasSSE},     {"hasSSE2", p.hasSSE2},         {"hasPNI", p.hasPNI},
        {"hasMONITOR", p.hasMONITOR}, {"has3DNow", p.has3DNow}, {"hasExt3DNow", p.hasExt3DNow},
    };
    for (const auto& [key, value] : numbers) {
        out += ", \"";
        out += key;
        out += "\": ";
        out += std::to_string(value);
    }
    out += "}";
    return out;
}

}  // namespace hostcaps::cpu
