// The groups the report shows the usable instruction-set extensions in
// (processor().features, Linux's flag names): on x86 SSE, AVX, AVX-512,
// AMX, crypto and other; on ARM64 SIMD, SVE, SME, crypto and other. One
// table of rules, used by the text report and the metrics.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hostcaps::report {

// Every group a feature may fall in, in the order the report shows them.
const std::vector<std::string>& FeatureGroupNames();

// The group of one feature name: the first rule of the table that matches
// it (a rule's name, or a prefix of names); "other" when none does.
const char* FeatureGroup(const std::string& feature);

// The features by group, in FeatureGroupNames() order, each group's
// features in the order given; groups without features are left out.
std::vector<std::pair<std::string, std::vector<std::string>>> GroupFeatures(const std::vector<std::string>& features);

}  // namespace hostcaps::report
