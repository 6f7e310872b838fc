/*
 * Sorts feature names into display groups through one ordered rule table. FeatureGroup walks the
 * rules and stops at the first that Matches accepts; GroupFeatures asks it about each feature once
 * per group name, which is what puts the groups in display order. A group used in the rules must
 * therefore also stand in FeatureGroupNames, or GroupFeatures would drop its features.
 */
#include "core/report/feature_groups.h"

#include <cstring>

namespace hostcaps::report {

namespace {

struct Rule {
    const char* name;  // a feature's name, or with a trailing '*' a prefix of names
    const char* group;
};

// First match wins: the exceptions before the prefixes they would match.
// clang-format off
constexpr Rule kRules[] = {
    // x86 (cpu_features.cpp's names)
    {"sse", "SSE"}, {"sse2", "SSE"}, {"pni", "SSE"}, {"ssse3", "SSE"}, {"sse4_1", "SSE"}, {"sse4_2", "SSE"},
    {"sse4a", "SSE"},
    {"avx512*", "AVX-512"},
    {"avx*", "AVX"}, {"fma", "AVX"}, {"fma4", "AVX"}, {"f16c", "AVX"}, {"xop", "AVX"},
    {"amx_*", "AMX"},
    {"aes", "crypto"}, {"pclmulqdq", "crypto"}, {"sha_ni", "crypto"}, {"vaes", "crypto"},
    {"vpclmulqdq", "crypto"}, {"gfni", "crypto"}, {"rdrand", "crypto"}, {"rdseed", "crypto"},
    // ARM64 (hardware_caps.cpp's names)
    {"asimd*", "SIMD"}, {"fphp", "SIMD"}, {"fcma", "SIMD"}, {"i8mm", "SIMD"}, {"bf16", "SIMD"},
    {"ebf16", "SIMD"},
    {"pmull", "crypto"}, {"sha1", "crypto"}, {"sha2", "crypto"}, {"sha3", "crypto"}, {"sha512", "crypto"},
    {"sm3", "crypto"}, {"sm4", "crypto"}, {"sveaes", "crypto"}, {"svepmull", "crypto"}, {"svesha3", "crypto"},
    {"svesm4", "crypto"}, {"rng", "crypto"},
    {"sve*", "SVE"},
    {"sme*", "SME"},
};
// clang-format on

constexpr const char* kOther = "other";

bool Matches(const Rule& rule, const std::string& feature) {
    const std::size_t length = std::strlen(rule.name);
    // With "avx*" the first three characters are compared, so "avx2" matches and the shorter "av"
    // does not. Prefixes overlap, so rule order decides: "avx512f" meets "avx512*" before "avx*",
    // and "sveaes" meets its exact rule before "sve*".
    if (length > 0 && rule.name[length - 1] == '*') return feature.compare(0, length - 1, rule.name, length - 1) == 0;
    return feature == rule.name;
}

}  // namespace

const std::vector<std::string>& FeatureGroupNames() {
    static const std::vector<std::string> names = {"SSE", "AVX", "AVX-512", "AMX", "SIMD",
                                                   "SVE", "SME", "crypto",  kOther};
    return names;
}

const char* FeatureGroup(const std::string& feature) {
    for (const Rule& rule : kRules)
        if (Matches(rule, feature)) return rule.group;
    return kOther;
}

std::vector<std::pair<std::string, std::vector<std::string>>> GroupFeatures(const std::vector<std::string>& features) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const std::string& group : FeatureGroupNames()) {
        std::vector<std::string> members;
        // Scanning the whole input for each group keeps the input order within the group, and a
        // feature given twice is listed twice.
        for (const std::string& feature : features)
            if (group == FeatureGroup(feature)) members.push_back(feature);
        if (!members.empty()) groups.emplace_back(group, std::move(members));
    }
    return groups;
}

}  // namespace hostcaps::report
