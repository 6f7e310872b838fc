#include "core/cpu/cpuid_dump.h"

#include <cstdio>

namespace hostcaps::cpu {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

std::string Printable(std::string_view token) {
    std::string out;
    for (char c : token.substr(0, 24)) {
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

}  // namespace

bool ParseCpuidDump(std::string_view text, CpuidDump* dump, std::string* error) {
    CpuidDump result;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        std::size_t first = 0;
        while (first < line.size() && IsSpace(line[first])) ++first;
        if (first == line.size() || line[first] == '#') continue;

        std::uint32_t values[5];
        int count = 0;
        std::size_t at = first;
        while (at < line.size()) {
            while (at < line.size() && IsSpace(line[at])) ++at;
            if (at == line.size()) break;
            std::size_t end = at;
            while (end < line.size() && !IsSpace(line[end])) ++end;
            const std::string_view token = line.substr(at, end - at);
            if (count == 5) {
                if (error) *error = "line " + std::to_string(lineNumber) + ": more than five numbers";
                return false;
            }
            if (!ParseHex(token, &values[count])) {
                if (error)
                    *error = "line " + std::to_string(lineNumber) + ": \"" + Printable(token) +
                             "\" is not a hex number of at most 8 digits";
                return false;
            }
            ++count;
            at = end;
        }
        if (count != 5) {
            if (error)
                *error = "line " + std::to_string(lineNumber) + ": expected <leaf> <eax> <ebx> <ecx> <edx>, found " +
                         std::to_string(count) + " number" + (count == 1 ? "" : "s");
            return false;
        }
        result.emplace(values[0], platform::CpuidRegisters{values[1], values[2], values[3], values[4]});
    }
    if (dump) *dump = std::move(result);
    return true;
}

std::string FormatCpuidDump(const CpuidDump& dump) {
    std::string out;
    for (const auto& [leaf, r] : dump) {
        char line[64];
        std::snprintf(line, sizeof line, "%08x %08x %08x %08x %08x\n", leaf, r.eax, r.ebx, r.ecx, r.edx);
        out += line;
    }
    return out;
}

platform::CpuidRegisters RecordedProcessor::Cpuid(std::uint32_t leaf) {
    const auto it = dump_.find(leaf);
    return it == dump_.end() ? platform::CpuidRegisters{} : it->second;
}

CpuidDump RecordIdentificationLeaves(platform::ProcessorServices& processor) {
    CpuidDump dump;
    if (!processor.IsCpuidAvailable()) return dump;
    for (std::uint32_t leaf : {0u, 1u, 2u, 0x80000000u, 0x80000001u, 0x80000002u, 0x80000003u, 0x80000004u})
        dump[leaf] = processor.Cpuid(leaf);
    return dump;
}

std::string ProcessorInfoJson(const ProcessorInfo& p) {
    std::string out = "{\"vendor\": ";
    AppendJsonText(&out, p.vendor, 12);
    out += ", \"name\": ";
    AppendJsonText(&out, p.name, sizeof p.name);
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
