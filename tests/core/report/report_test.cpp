// The report's document (its top-level keys, the classic records under
// "classic", snake_case everywhere else), the feature groups, the text
// report's feature lines and the metrics, over made-up facts.
#include "core/report/report.h"

#include "core/cpu/arm64/hardware_caps.h"
#include "core/cpu/cpu_features.h"
#include "core/report/feature_groups.h"
#include "core/report/fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace hostcaps::report {
namespace {

// Keeps the order of the members, so a comparison with an expected list checks the order of the
// keys as well as their presence.
std::vector<std::string> Keys(const Fact& object) {
    std::vector<std::string> keys;
    for (const Fact::Member& member : object.members()) keys.push_back(member.first);
    return keys;
}

// Builds the list of texts that the reports read under "features", without going through a real
// processor reading.
Fact TextList(const std::vector<std::string>& items) {
    Fact list = Fact::List();
    for (const std::string& item : items) list.Append(Fact::Text(item));
    return list;
}

// ---- feature groups ----

TEST(FeatureGroups, FirstMatchingRuleOfTheTable) {
    // Several names could fit more than one group, and the rows pin which one wins: avx512f goes
    // to AVX-512 and not AVX, sveaes to crypto and not SVE. Others pin where a rule stops: sse5 is
    // not taken for SSE, and upper-case AVX2 matches nothing because case counts.
    const struct {
        const char* feature;
        const char* group;
    } cases[] = {
        {"sse", "SSE"},
        {"sse4a", "SSE"},
        {"pni", "SSE"},
        {"ssse3", "SSE"},
        {"avx", "AVX"},
        {"avx2", "AVX"},
        {"avx_vnni", "AVX"},
        {"fma", "AVX"},
        {"f16c", "AVX"},
        {"avx512f", "AVX-512"},
        {"avx512_fp16", "AVX-512"},
        {"amx_tile", "AMX"},
        {"amx", "other"},  // the prefix is "amx_"
        {"aes", "crypto"},
        {"vaes", "crypto"},
        {"sha_ni", "crypto"},
        {"rdseed", "crypto"},
        {"mmx", "other"},
        {"cmov", "other"},
        {"bmi2", "other"},
        {"sse5", "other"},
        {"asimd", "SIMD"},
        {"asimddp", "SIMD"},
        {"i8mm", "SIMD"},
        {"sve", "SVE"},
        {"sve2", "SVE"},
        {"svebf16", "SVE"},
        {"sveaes", "crypto"},
        {"svesm4", "crypto"},  // crypto before the SVE prefix
        {"sme", "SME"},
        {"smef64f64", "SME"},
        {"sha512", "crypto"},
        {"rng", "crypto"},
        {"fp", "other"},
        {"atomics", "other"},
        {"", "other"},
        {"AVX2", "other"},
    };
    for (const auto& c : cases) EXPECT_STREQ(FeatureGroup(c.feature), c.group) << c.feature;
}

// Each architecture's names fall in its own groups only (the two share
// crypto and other), and every group of the list is one some name falls in.
TEST(FeatureGroups, EveryKnownNameInItsArchitecturesGroups) {
    const std::vector<std::string> x86 = cpu::KnownFeatureNames();
    // Every bit of both words is set, so no name that depends on a bit is left out of the check.
    const std::vector<std::string> arm64 = cpu::arm64::HardwareCapNames(~0ull, ~0ull);
    const std::set<std::string> x86Groups = {"SSE", "AVX", "AVX-512", "AMX", "crypto", "other"};
    const std::set<std::string> arm64Groups = {"SIMD", "SVE", "SME", "crypto", "other"};
    std::set<std::string> used;
    for (const std::string& name : x86) {
        EXPECT_EQ(x86Groups.count(FeatureGroup(name)), 1u) << name;
        used.insert(FeatureGroup(name));
        // Finding the text at position 0 means the name starts with it. The check is stricter than
        // the set above: such a name must not slip into AVX or crypto, which the set would allow.
        if (name.find("avx512") == 0) {
            EXPECT_STREQ(FeatureGroup(name), "AVX-512") << name;
        }
    }
    for (const std::string& name : arm64) {
        EXPECT_EQ(arm64Groups.count(FeatureGroup(name)), 1u) << name;
        used.insert(FeatureGroup(name));
        if (name.find("sme") == 0) {
            EXPECT_STREQ(FeatureGroup(name), "SME") << name;
        }
    }
    // Equality works both ways: it fails for a group that no name falls in and for a group in use
    // that the list lacks. The two iterators come from separate calls, so FeatureGroupNames must
    // return a reference to one lasting container, not a new one each time.
    EXPECT_EQ(used, std::set<std::string>(FeatureGroupNames().begin(), FeatureGroupNames().end()));
}

TEST(FeatureGroups, EachFeatureOnceInItsGroupInTheOrderGiven) {
    // The input is out of order on purpose. Groups come out in their own fixed order, so "other"
    // is last although "weird" was first, while inside a group the input order stays: sse2 before
    // sse. Groups without a feature are left out.
    const std::vector<std::string> features = {"weird", "sse2", "avx2", "aes", "sse", "avx", "cmov"};
    const auto groups = GroupFeatures(features);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"SSE", {"sse2", "sse"}}, {"AVX", {"avx2", "avx"}}, {"crypto", {"aes"}}, {"other", {"weird", "cmov"}}};
    EXPECT_EQ(groups, expected);
    EXPECT_TRUE(GroupFeatures({}).empty());
}

// ---- the document ----

TEST(ReportDocument, SchemaVersionTheCapabilitiesThenTheClassicRecords) {
    // With nothing read at all the document still has its full set of keys, so a reader can tell
    // an unknown value from a key that does not exist. Adding, removing or moving a key means
    // changing this list.
    const Fact report = ReportFact(ReportParts{});
    EXPECT_EQ(Keys(report),
              (std::vector<std::string>{"schema", "version", "processor", "power", "display_error", "displays", "gpus",
                                        "usable_cpus", "memory", "load", "clocks", "temperatures", "classic"}));
    EXPECT_EQ(report.Find("schema")->kind(), Fact::Kind::Int);
    EXPECT_EQ(report.Find("schema")->AsInt(), 2);
    EXPECT_EQ(report.Find("version")->AsText(), PackageVersion());
    // Three numbers with dots are required; whatever follows them, such as a suffix, is accepted.
    EXPECT_TRUE(std::regex_match(PackageVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+.*"))) << PackageVersion();
    EXPECT_EQ(Keys(*report.Find("classic")), (std::vector<std::string>{"CPUState", "PowerState", "RenderCap"}));
}

// Every key of every object outside "classic" is snake_case; the classic
// records there carry their own tables' names, and nothing else.
void ExpectSnakeCase(const Fact& fact, const std::string& where) {
    // Static, so the pattern is compiled once and not again at each level of the recursion.
    static const std::regex snake("[a-z][a-z0-9_]*");
    for (const Fact::Member& member : fact.members()) {
        EXPECT_TRUE(std::regex_match(member.first, snake)) << where << "." << member.first;
        // The path grows with the depth, so a failure names the place of the key, as in
        // "processor.caches[].size". A plain value has neither members nor items, which ends the
        // recursion.
        ExpectSnakeCase(member.second, where + "." + member.first);
    }
    for (const Fact& item : fact.items()) ExpectSnakeCase(item, where + "[]");
}

TEST(ReportDocument, ClassicNamesOnlyUnderClassic) {
    ReportParts parts;
    parts.cpu = CPUState{};
    parts.processor = cpu::Processor{};
    // Each list gets one default element here and below. An empty list would have no keys to look
    // at, and a wrong name inside its objects would go unseen.
    parts.processor->coreTypes.emplace_back();
    parts.processor->caches.emplace_back();
    parts.power = PowerState{};
    parts.powerFacts = power::PowerFacts{};
    parts.powerFacts->batteries.emplace_back();
    parts.display = RenderCap{};
    parts.displays.monitors.emplace_back();
    // Two steps are needed: the first makes the optional hold a list, the second puts an element
    // in it.
    parts.gpus.emplace();
    parts.gpus->emplace_back();
    parts.usable_cpus.emplace();
    parts.memory.emplace();
    parts.memory->numa_nodes.emplace_back();
    parts.memory->huge_pages.emplace_back();
    parts.load.emplace();
    parts.clocks.emplace();
    parts.clocks->per_cpu.emplace_back();
    parts.temperatures.emplace();
    parts.temperatures->emplace_back();
    const Fact report = ReportFact(parts);
    for (const Fact::Member& member : report.members()) {
        if (member.first == "classic") continue;
        // A null has no keys and would pass the name check without being tested, so a section left
        // null is an error here. Only display_error may be null, because a display record was
        // given and no error.
        EXPECT_FALSE(member.second.IsNull() && member.first != "display_error") << member.first;
        ExpectSnakeCase(member.second, member.first);
    }
    const Fact& classic = *report.Find("classic");
    // The expected names come from the same field tables that define the records: the macro turns
    // each entry into its field name as text. A field added to a table is thus expected here
    // without an edit, and what is checked is that the document carries the table's names in the
    // table's order.
    const std::vector<std::string> cpuState = {
#define HOSTCAPS_CLASSIC_NAME(Record, field, ...) #field,
        HOSTCAPS_CPUSTATE_FIELDS(HOSTCAPS_CLASSIC_NAME)};
    const std::vector<std::string> powerState = {HOSTCAPS_POWERSTATE_FIELDS(HOSTCAPS_CLASSIC_NAME)};
    const std::vector<std::string> renderCap = {HOSTCAPS_RENDERCAP_FIELDS(HOSTCAPS_CLASSIC_NAME)};
#undef HOSTCAPS_CLASSIC_NAME
    EXPECT_EQ(Keys(*classic.Find("CPUState")), cpuState);
    EXPECT_EQ(Keys(*classic.Find("PowerState")), powerState);
    EXPECT_EQ(Keys(*classic.Find("RenderCap")), renderCap);
    // The processor section must have exactly the keys of a bare Processor, so a CPUState field
    // merged into it would show up even if its name were snake_case.
    EXPECT_EQ(Keys(*report.Find("processor")), Keys(FactOf(cpu::Processor{})));  // the record alone
}

// ---- the text report ----

// The lines of the text report from "  features:" to the line before
// "  classic flags:" or "  cores:" (whichever comes first).
std::vector<std::string> FeatureLines(const std::string& text) {
    std::vector<std::string> lines;
    bool in = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text. The step past `end` below
        // then puts `start` beyond the size and ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Searching backwards from position 0 can match only there, so this asks whether the line
        // starts with the text. The flag is raised before the line is stored and lowered before it
        // too, which keeps the heading and leaves out the line that closes the block.
        if (line.rfind("  features:", 0) == 0) in = true;
        if (line.rfind("  classic flags:", 0) == 0 || line.rfind("  cores:", 0) == 0 || line == "Power") in = false;
        if (in) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(ReportText, UsableFeaturesByGroupUnderTheLevel) {
    const Fact level3 = Fact::Int(3);
    const struct {
        std::vector<std::string> features;
        // Level 0 and no level are different answers: 0 is written as "no x86-64 level", while a
        // null leaves the level out of the heading, as for ARM64.
        Fact level;
        std::vector<std::string> lines;
    } cases[] = {
        {{"aes", "amx_tile", "avx2", "cmov", "sse2", "weird"},
         level3,
         {"  features:      usable now, x86-64-v3", "    SSE:         sse2", "    AVX:         avx2",
          "    AMX:         amx_tile", "    crypto:      aes", "    other:       cmov weird"}},
        {{"avx512bw", "avx512f"},
         Fact::Int(4),
         {"  features:      usable now, x86-64-v4", "    AVX-512:     avx512bw avx512f"}},
        {{"cmov"}, Fact::Int(0), {"  features:      usable now, no x86-64 level", "    other:       cmov"}},
        // ARM64: no x86-64 level at all.
        {{"aes", "asimd", "fp", "sve2"},
         Fact(),
         {"  features:      usable now", "    SIMD:        asimd", "    SVE:         sve2", "    crypto:      aes",
          "    other:       fp"}},
        {{}, Fact(), {"  features:      none reported"}},
    };
    for (const auto& c : cases) {
        // Starts from a default processor so that the other keys the report looks up are there,
        // then replaces just the two that the feature lines depend on.
        Fact processor = FactOf(cpu::Processor{});
        processor.Set("features", TextList(c.features));
        processor.Set("x86_64_level", c.level);
        Fact facts = Fact::Object();
        facts.Add("processor", processor);
        EXPECT_EQ(FeatureLines(ReportText(facts, "hostcaps")), c.lines) << ReportText(facts, "hostcaps");
    }
}

TEST(ReportText, ClassicFlagsOnALineOfTheirOwn) {
    CPUState state{};
    std::strcpy(state.name, "Test CPU");
    state.clock = 1234;
    // With this at 1 the flags count. They are listed as SSE2, then HyperThreading, in the
    // report's own order.
    state.bCapability = 1;
    state.bHT_Supported = 1;
    state.bSSE2_Supported = 1;
    Fact facts = Fact::Object();
    Fact classic = Fact::Object();
    classic.Add("CPUState", FactOf(state));
    facts.Add("classic", classic);
    std::string text = ReportText(facts, "hostcaps");
    EXPECT_NE(text.find("  name:          Test CPU\n  clock:         1234 MHz\n  classic flags: SSE2, HyperThreading "
                        "(GetCPUState, as CPUID reports them)\n"),
              std::string::npos)
        << text;
    // The SSE2 and HyperThreading flags are still 1 in the state. They must not be shown once the
    // probe is marked as missing.
    state.bCapability = 0;
    classic.Set("CPUState", FactOf(state));
    // The change is carried up one level at a time: the new state into "classic", then "classic"
    // into the facts that the report reads.
    facts.Set("classic", classic);
    text = ReportText(facts, "hostcaps");
    EXPECT_NE(text.find("  classic flags: not available (feature probe missing)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("  features:"), std::string::npos);  // no processor() facts, no feature lines
}

// ---- the metrics ----

std::vector<std::string> SampleLines(const std::string& text, const std::string& family) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // The name must be followed by a brace or a space. This keeps out longer names that begin
        // the same way, and the HELP and TYPE lines, which begin with a hash sign.
        if (line.rfind(family + "{", 0) == 0 || line.rfind(family + " ", 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(Metrics, OneInfoSeriesPerUsableFeatureWithItsGroup) {
    Fact processor = FactOf(cpu::Processor{});
    // One feature from each of three groups, with x86 and ARM64 names mixed: the label depends on
    // the name alone, not on the architecture.
    processor.Set("features", TextList({"avx2", "sha_ni", "sve2"}));
    Fact facts = Fact::Object();
    facts.Add("processor", processor);
    const std::string text = MetricsText(facts);
    EXPECT_EQ(SampleLines(text, "hostcaps_cpu_feature_info"),
              (std::vector<std::string>{"hostcaps_cpu_feature_info{feature=\"avx2\",group=\"AVX\"} 1",
                                        "hostcaps_cpu_feature_info{feature=\"sha_ni\",group=\"crypto\"} 1",
                                        "hostcaps_cpu_feature_info{feature=\"sve2\",group=\"SVE\"} 1"}));
    EXPECT_NE(text.find("# HELP hostcaps_cpu_feature_info "), std::string::npos);
    EXPECT_NE(text.find("# TYPE hostcaps_cpu_feature_info gauge\n"), std::string::npos);
    // With no features the name must be gone from the whole text, so the HELP and TYPE lines are
    // left out along with the samples.
    processor.Set("features", Fact::List());
    facts.Set("processor", processor);
    EXPECT_EQ(MetricsText(facts).find("hostcaps_cpu_feature_info"), std::string::npos);
}

TEST(Metrics, ValuesAsWholeNumbersOrReprAndTheUnknownLeftOut) {
    // The rows for 2^53 and -0.0 mark the edges of the whole-number form: the first already has
    // the ".0" of repr, the second loses its sign. Text is not turned into a number even when it
    // looks like one, and NaN and infinity count as unknown.
    const struct {
        Fact value;
        const char* shown;  // null: no sample
    } cases[] = {
        {Fact::Unsigned(17179869184ull), "17179869184"},
        {Fact::Real(0.37), "0.37"},
        {Fact::Real(-0.0), "0"},
        {Fact::Real(9007199254740992.0), "9007199254740992.0"},  // 2^53 on: as repr() writes it
        {Fact::Real(1e300), "1e+300"},
        {Fact::Bool(true), "1"},
        {Fact(), nullptr},
        {Fact::Text("12"), nullptr},
        {Fact::Real(std::numeric_limits<double>::quiet_NaN()), nullptr},
        {Fact::Real(std::numeric_limits<double>::infinity()), nullptr},
    };
    for (const auto& c : cases) {
        Fact memory = Fact::Object();
        memory.Add("total_bytes", c.value);
        Fact facts = Fact::Object();
        facts.Add("memory", memory);
        const std::vector<std::string> lines = SampleLines(MetricsText(facts), "hostcaps_memory_total_bytes");
        // The facts hold this one value, so leaving it out must give an empty text, not a heading
        // without a sample.
        if (c.shown)
            EXPECT_EQ(lines, std::vector<std::string>{std::string("hostcaps_memory_total_bytes ") + c.shown});
        else
            EXPECT_EQ(MetricsText(facts), "");
    }
}

TEST(Metrics, ClassicClockAndEscapedLabels) {
    CPUState state{};
    // In MHz, as the text report shows it; the metric is in hertz, so 2500 becomes 2500000000.
    state.clock = 2500;
    Fact classic = Fact::Object();
    classic.Add("CPUState", FactOf(state));
    Fact processor = FactOf(cpu::Processor{});
    // Holds the three characters that a label value must escape. A raw newline would cut the
    // sample in two, and a raw quote would end the label early.
    processor.Set("name", Fact::Text("CPU \"X\" \\ rev\nB"));
    // Level 0 is written as the label "none", while the vendor and microarchitecture, left at
    // their defaults, keep their labels with empty values.
    processor.Set("x86_64_level", Fact::Int(0));
    Fact facts = Fact::Object();
    facts.Add("processor", processor);
    facts.Add("classic", classic);
    const std::string text = MetricsText(facts);
    EXPECT_EQ(SampleLines(text, "hostcaps_processor_clock_hertz"),
              std::vector<std::string>{"hostcaps_processor_clock_hertz 2500000000"});
    EXPECT_EQ(SampleLines(text, "hostcaps_processor_info"),
              std::vector<std::string>{"hostcaps_processor_info{name=\"CPU \\\"X\\\" \\\\ rev\\nB\",vendor=\"\","
                                       "microarchitecture=\"\",x86_64_level=\"none\"} 1"});
    // A clock of 0 leaves the sample out, so nobody reads it as a processor running at 0 Hz.
    state.clock = 0;  // not measured
    classic.Set("CPUState", FactOf(state));
    facts.Set("classic", classic);
    EXPECT_TRUE(SampleLines(MetricsText(facts), "hostcaps_processor_clock_hertz").empty());
    EXPECT_EQ(MetricsText(Fact::Object()), "");
    // Facts that are not an object give an empty text too, just as an object without members does.
    EXPECT_EQ(MetricsText(Fact::List()), "");
}

}  // namespace
}  // namespace hostcaps::report
