/*
 * Gathers the machine's facts once and writes them out as JSON or as readable text. CollectReport
 * fills a ReportParts, ReportFact turns that into one tree of Fact objects, and JsonText and
 * ReportText work from such a tree alone, so neither of them queries the machine. JSON comes from
 * one recursive walk that knows nothing of the members' meaning. The text comes from small line
 * builders, one or more per section, which look members up by name and choose a wording for those
 * that are null. A member renamed in the tree therefore has to be renamed in the builders that
 * look it up.
 */
#include "core/report/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/cpu/cpu_snapshot.h"
#include "core/cpu/processor_facts.h"
#include "core/display/display_list.h"
#include "core/display/render_snapshot.h"
#include "core/power/power_snapshot.h"
#include "core/report/feature_groups.h"
#include "core/report/fields.h"
#include "core/report/report_json.h"

namespace hostcaps::report {

// The callbacks handed to unlocked write into parts by reference, and the lines after them read
// the result. Whatever is passed as unlocked must therefore have finished running the callback
// when it returns; one that queued it for later would break this.
ReportParts CollectReport(const RunUnlocked& unlocked) {
    ReportParts parts;
    // A snapshot comes back as a pointer, null when there is none. The record is copied into its
    // optional here, so parts holds its own copy, and a null pointer leaves the optional empty.
    if (const PowerState* power = power::SnapshotPowerState()) parts.power = *power;
    if (const CPUState* processor = cpu::SnapshotCPUState()) parts.cpu = *processor;
    unlocked([&] { parts.displays = display::ListDisplays(); });
    // An interrupted display list ends the collection here: the display mode, the processor, the
    // power facts and the table's members all stay empty, and displayError is not set. A caller
    // has to look at displays.status before using the rest.
    if (parts.displays.status == platform::MonitorStatus::kInterrupted) return parts;
    parts.displayError = display::DisplayErrorText(parts.displays);
    // A display that timed out once is not waited for a second time.
    if (parts.displays.status != platform::MonitorStatus::kTimedOut) {
        if (const RenderCap* display = display::SnapshotRenderCap()) parts.display = *display;
    }
    // Used only when there is neither a mode nor a reason yet, so an error text from the display
    // list is kept in preference to this general one.
    if (!parts.display && parts.displayError.empty()) parts.displayError = "no mode";
    unlocked([&] {
        parts.processor = cpu::ReadProcessor(false);
        parts.powerFacts = power::ReadPowerFacts();
// Each row of the table becomes one assignment, for instance parts.gpus =
// ::hostcaps::gpu::ListGpus(). The same table declares the fields of ReportParts and adds the
// members in ReportFact, so a new row is read and reported without a change in this function.
#define HOSTCAPS_READ_PART(key, Read) parts.key = Read();
        HOSTCAPS_REPORT_MEMBERS(HOSTCAPS_READ_PART)
#undef HOSTCAPS_READ_PART
    });
    return parts;
}

#ifndef HOSTCAPS_VERSION
#error "HOSTCAPS_VERSION is the package's version (CMake reads it from python/hostcaps/_version.py)"
#endif
const char* PackageVersion() { return HOSTCAPS_VERSION; }

Fact ReportFact(const ReportParts& parts) {
    Fact report = Fact::Object();
    report.Add("schema", Fact::Int(kReportSchema));
    report.Add("version", Fact::Text(PackageVersion()));
    report.Add("processor", FactOf(parts.processor));
    report.Add("power", FactOf(parts.powerFacts));
    // A mode that was read makes this null, even if displayError holds a text from the display
    // list. The text is reported only when there is no mode.
    report.Add("display_error", parts.display ? Fact() : Fact::Text(parts.displayError));
    report.Add("displays", FactOf(parts.displays.monitors));
// #key turns the field's name into the member's name, so the two cannot drift apart: the row for
// usable_cpus adds "usable_cpus" from parts.usable_cpus.
#define HOSTCAPS_ADD_PART(key, Read) report.Add(#key, FactOf(parts.key));
    HOSTCAPS_REPORT_MEMBERS(HOSTCAPS_ADD_PART)
#undef HOSTCAPS_ADD_PART
    Fact classic = Fact::Object();
    classic.Add("CPUState", FactOf(parts.cpu));
    classic.Add("PowerState", FactOf(parts.power));
    classic.Add("RenderCap", FactOf(parts.display));
    report.Add("classic", std::move(classic));
    return report;
}

namespace {

// Appends to one shared string instead of returning pieces, and calls itself for the values inside
// lists and objects. The separators are ", " and ": " with their spaces, the defaults of
// json.dumps; changing them would change the output's bytes though it would still be valid JSON.
void AppendJson(std::string* out, const Fact& fact) {
    switch (fact.kind()) {
        case Fact::Kind::Null:
            out->append("null");
            return;
        case Fact::Kind::Bool:
            out->append(fact.AsBool() ? "true" : "false");
            return;
        case Fact::Kind::Int:
            out->append(std::to_string(fact.AsInt()));
            return;
        case Fact::Kind::Unsigned:
            out->append(std::to_string(fact.AsUnsigned()));
            return;
        case Fact::Kind::Real:
            out->append(PythonFloat(fact.AsReal()));
            return;
        case Fact::Kind::Single:
            // Narrowed to float first, so that PythonSingle works from the single-precision value
            // and not from a wider one.
            out->append(PythonSingle(static_cast<float>(fact.AsReal())));
            return;
        case Fact::Kind::Text:
            out->append(JsonString(fact.AsText()));
            return;
        case Fact::Kind::List: {
            out->push_back('[');
            // Empty before the first item and ", " from then on, so an empty list gives [] and two
            // items give [1, 2], with no trailing comma to remove. The object case below does the
            // same.
            const char* separator = "";
            for (const Fact& item : fact.items()) {
                out->append(separator);
                separator = ", ";
                AppendJson(out, item);
            }
            out->push_back(']');
            return;
        }
        case Fact::Kind::Object: {
            out->push_back('{');
            const char* separator = "";
            for (const Fact::Member& member : fact.members()) {
                out->append(separator).append(JsonString(member.first)).append(": ");
                separator = ", ";
                AppendJson(out, member.second);
            }
            out->push_back('}');
            return;
        }
    }
}

// printf into a string.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    // Most lines of the report fit here and need only one pass. The arguments go through C
    // varargs, so a std::string has to be passed as c_str(); a temporary's buffer lives until the
    // full expression that calls Format ends, which is long enough.
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    // A negative count is snprintf's sign of an encoding error; the result is then an empty
    // string.
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    // The count leaves out the terminating null, which snprintf still writes. A result of 300
    // characters gets a string of 301, is printed again in full, and is then cut back to 300.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), format, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Members as the text report reads them: absent or null is "nothing".
const Fact kNull;
// Returns a reference in every case: to the member inside the object, or to kNull when the object
// pointer is null or the member is absent. The result is valid only as long as the object it was
// looked up in, so do not keep it beyond that.
const Fact& Get(const Fact* object, const char* key) {
    const Fact* member = object ? object->Find(key) : nullptr;
    return member ? *member : kNull;
}
const Fact& Get(const Fact& object, const char* key) { return Get(&object, key); }
// Reads a number of whichever kind the member holds, so that callers can always print it with
// %lld. A fraction is cut toward zero, so 59.9 gives 59.
long long Int(const Fact& object, const char* key) {
    const Fact& f = Get(object, key);
    switch (f.kind()) {
        case Fact::Kind::Unsigned:
            return static_cast<long long>(f.AsUnsigned());
        case Fact::Kind::Real:
        case Fact::Kind::Single:
            return static_cast<long long>(f.AsReal());  // as "%d" shows a float
        default:
            return f.AsInt();
    }
}
double Real(const Fact& object, const char* key) { return Get(object, key).AsReal(); }
const std::string& Text(const Fact& object, const char* key) { return Get(object, key).AsText(); }
// Python's str() of a value the report shows as text ("None" for null).
std::string Shown(const Fact& f) { return f.IsNull() ? "None" : f.AsText(); }

// The separator goes only between items: none for a single item, and an empty list gives an empty
// string, which callers test for or replace with their own wording.
std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// The feature flags of CPUState in record order, with the report's label.
struct Flag {
    // The member's name in the CPUState object, looked up as a string by ClassicFlags. It has to
    // match the record's spelling exactly, since the compiler cannot check it.
    const char* field;
    const char* label;
};
constexpr Flag kFlags[] = {
    {"bMMX_Supported", "MMX"},
    {"bSSE_Supported", "SSE"},
    {"bSSE2_Supported", "SSE2"},
    {"bPNI_Supported", "PNI"},
    {"bSSEMMXExt_Supported", "SSE MMX extensions"},
    {"b3DNow_Supported", "3DNow!"},
    {"bExt3DNow_Supported", "extended 3DNow!"},
    {"bHT_Supported", "HyperThreading"},
    {"bDAZ_Supported", "DAZ"},
    {"bRDTSC_Supported", "RDTSC"},
    {"bCMOV_Supported", "CMOV"},
};
// Each flag in the record's list expands to +1, so the assertion compares the table's 11 rows with
// 0 +1 +1 and so on. It checks the number of rows only; names and order have to be kept in step by
// hand.
#define HOSTCAPS_COUNT_FLAG(...) +1
static_assert(sizeof kFlags / sizeof kFlags[0] == 0 HOSTCAPS_CPUSTATE_FEATURE_FLAGS(HOSTCAPS_COUNT_FLAG),
              "a label for every feature flag of CPUState");
#undef HOSTCAPS_COUNT_FLAG

// A larger unit is used only where it divides the size exactly, so nothing is rounded: 32768 gives
// "32 KiB", 1310720 gives "1280 KiB" because it is not a whole number of MiB, and 1000 gives "1000
// bytes".
std::string Size(long long size) {
    if (size >= (1 << 20) && size % (1 << 20) == 0) return Format("%lld MiB", size >> 20);
    if (size >= (1 << 10) && size % (1 << 10) == 0) return Format("%lld KiB", size >> 10);
    return Format("%lld bytes", size);
}

// "MMX, SSE, ... (GetCPUState)": the classic record's feature bits that are
// set, as CPUID reports them (HyperThreading is CPUID's HTT bit, set on
// processors that could run two threads a core, whether they do or not).
std::string ClassicFlags(const Fact& state) {
    if (Get(state, "bCapability").Falsy()) return "not available (feature probe missing)";
    std::vector<std::string> present;
    for (const Flag& flag : kFlags)
        if (!Get(state, flag.field).Falsy()) present.push_back(flag.label);
    return (present.empty() ? std::string("none") : Join(present, ", ")) + " (GetCPUState, as CPUID reports them)";
}

// The usable features by group (core/report/feature_groups.h), under a line
// with the x86-64 level where the processor has one:
//   "  features:      usable now, x86-64-v3"
//   "    AVX:         avx avx2 f16c fma"
void FeatureLines(std::vector<std::string>* lines, const Fact& cpu) {
    std::vector<std::string> features;
    for (const Fact& f : Get(cpu, "features").items())
        if (f.kind() == Fact::Kind::Text) features.push_back(f.AsText());
    const Fact& level = Get(cpu, "x86_64_level");
    std::string head = features.empty() ? "none reported" : "usable now";
    // Three cases are kept apart: a null level adds nothing, a level of 0 adds ", no x86-64
    // level", and 3 adds ", x86-64-v3".
    if (!level.IsNull()) head += level.Falsy() ? ", no x86-64 level" : Format(", x86-64-v%lld", level.AsInt());
    lines->push_back("  features:      " + head);
    // Four spaces and a name padded to 13 columns put the features at column 17, just where the
    // text after "  features:" starts. A longer group name is not cut; it pushes its features to
    // the right.
    for (const auto& group : GroupFeatures(features))
        lines->push_back(Format("    %-13s", (group.first + ":").c_str()) + Join(group.second, " "));
}

void ProcessorLines(std::vector<std::string>* lines, const Fact& cpu, const Fact* usable) {
    // An object without core_types gets none of these lines: cores, design and caches are left out
    // together.
    if (!cpu.Find("core_types")) return;
    std::vector<std::string> kinds;
    for (const Fact& t : Get(cpu, "core_types").items())
        kinds.push_back(Format("%lld %s", Int(t, "cores"), Text(t, "kind").c_str()));
    // Several core types are joined with " + ", each with its own count. When none are listed, the
    // plain total in "cores" takes their place.
    std::string line = kinds.empty() ? Format("%lld", Int(cpu, "cores")) : Join(kinds, " + ");
    line += Format(" cores, %lld threads", Int(cpu, "threads"));
    // The pointer is null when the report has no usable_cpus member, and the fact itself can be
    // null too; either way the line ends after the thread count.
    if (usable && !usable->IsNull()) {
        const std::string& limit = Text(*usable, "limited_by");
        std::string why = limit == "online"     ? "all online"
                          : limit == "affinity" ? "affinity"
                          : limit == "cpuset"   ? "cgroup cpuset"
                                                : "";
        // A quota is handled apart from the other limits because its wording carries a number.
        // With %g a quota of 1.5 reads "cgroup quota 1.5" and one of 2 reads "cgroup quota 2";
        // without a figure only "quota" is shown.
        if (limit == "quota")
            why = Get(*usable, "quota").IsNull() ? "quota" : Format("cgroup quota %g", Real(*usable, "quota"));
        line += Format("; usable now: %lld (%s)", Int(*usable, "count"), why.c_str());
    }
    lines->push_back("  cores:         " + line);
    const Fact& level = Get(cpu, "x86_64_level");
    const std::string levelText = level.Falsy() ? "no x86-64 level" : Format("x86-64-v%lld", level.AsInt());
    const Fact& design = Get(cpu, "microarchitecture");
    lines->push_back("  design:        " + levelText + ", " + (design.Falsy() ? "unknown design" : design.AsText()));
    for (const Fact& c : Get(cpu, "caches").items()) {
        // Null and 0 mean different things here: null is an unknown associativity, 0 is a fully
        // associative cache, and a count such as 8 reads "8-way". The null test has to come first.
        const Fact& wayCount = Get(c, "ways");
        const std::string ways = wayCount.IsNull()  ? "ways unknown"
                                 : wayCount.Falsy() ? "fully associative"
                                                    : Format("%lld-way", wayCount.AsInt());
        const long long instances = Int(c, "instances");
        lines->push_back(Format("  L%lld %-12s %s, %s, %lld-byte lines, shared by %lld, %lld instance%s",
                                Int(c, "level"), (Text(c, "kind") + ":").c_str(), Size(Int(c, "size")).c_str(),
                                ways.c_str(), Int(c, "line_size"), Int(c, "shared_by"), instances,
                                instances == 1 ? "" : "s"));
    }
}

// Any negative value stands for a missing estimate. Otherwise the brackets hold hours and minutes,
// with leftover seconds dropped: 5430 gives "5430 s (1:30)", from 5430 / 3600 = 1 and 90 % 60 =
// 30.
std::string Seconds(long long value) {
    if (value < 0) return "no estimate";
    return Format("%lld s (%lld:%02lld)", value, value / 3600, value / 60 % 60);
}

// Two values are not taken as exact sizes: 0 means nothing was reported, and the largest 32-bit
// value is worded as a lower bound. Others show both units, so 536870912 reads "536870912 bytes
// (512 MiB)".
std::string Bytes(long long value) {
    if (value == 0) return "not reported";
    if (value == 0xFFFFFFFFLL) return Format("4 GiB or more (reported as %lld bytes)", value);
    return Format("%lld bytes (%.0f MiB)", value, static_cast<double>(value) / 1048576.0);
}

// The percentage is held as a fraction, so 0.63 prints as "63 %". Only a full reading on mains
// gets the special wording; the same reading on battery prints "100 %".
std::string Charge(const Fact& power) {
    const double percent = Real(power, "BatteryLifePercent");
    if (!Get(power, "useAC").Falsy() && percent >= 1.0)
        // No battery at all reads the same: mains and a full charge.
        return "full or none present (on mains, the reading cannot tell the two apart)";
    return Format("%.0f %%", percent * 100.0);
}

// Python's floor division.
long long FloorDivide(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Whole minutes only, rounded down: 4320 seconds are 72 minutes and read "1 h 12 min", and 59
// seconds read "0 min".
std::string Duration(long long seconds) {
    const long long minutes = FloorDivide(seconds, 60);
    if (minutes < 60) return Format("%lld min", minutes);
    return Format("%lld h %lld min", minutes / 60, minutes % 60);
}

// "battery BAT0 charging, 63 %, full in 1 h 12 min; profile balanced; not throttled"
std::string PowerSummary(const Fact& facts) {
    std::vector<std::string> parts;
    for (const Fact& b : Get(facts, "batteries").items()) {
        // Shown puts "None" where the name or the state is null, so the words keep their places.
        std::string text = "battery " + Shown(Get(b, "name")) + " " + Shown(Get(b, "state"));
        if (!Get(b, "charge").IsNull()) text += Format(", %.0f %%", Real(b, "charge") * 100.0);
        // Only the state "charging" makes the time one until full; with any other state it is read
        // as the time until empty. A null time leaves the phrase out.
        if (!Get(b, "seconds_left").IsNull())
            text += Format(", %s in %s", Text(b, "state") == "charging" ? "full" : "empty",
                           Duration(Int(b, "seconds_left")).c_str());
        parts.push_back(text);
    }
    // Tested before the profile and throttling parts are added, since an empty list can only mean
    // "no battery" at this point.
    if (parts.empty()) parts.push_back("no battery");
    const Fact& profile = Get(facts, "profile");
    parts.push_back(profile.IsNull() ? "no power profile reported" : "profile " + profile.AsText());
    const Fact& throttled = Get(facts, "throttled");
    parts.push_back(throttled.IsNull() ? "throttling not reported" : throttled.Falsy() ? "not throttled" : "throttled");
    return Join(parts, "; ");
}

// "DP-1 2560x1440 at 143.9 Hz, at (0, 0), scale 1.25, primary"
std::string DisplayLine(const Fact& d) {
    std::string line = Format("%s %lldx%lld", Text(d, "name").c_str(), Int(d, "width"), Int(d, "height"));
    if (!Get(d, "refresh_hz").IsNull()) line += Format(" at %.1f Hz", Real(d, "refresh_hz"));
    line += Format(", at (%lld, %lld)", Int(d, "x"), Int(d, "y"));
    // A scale of exactly 1 is not mentioned, nor is a rotation of 0 below, so an ordinary display
    // keeps a short line.
    if (Real(d, "scale") != 1.0) line += Format(", scale %g", Real(d, "scale"));
    if (!Get(d, "rotation").Falsy()) line += Format(", turned %lld degrees", Int(d, "rotation"));
    // The physical size needs both measures; if either is null, neither is shown.
    if (!Get(d, "width_mm").IsNull() && !Get(d, "height_mm").IsNull())
        line += Format(", %lld x %lld mm", Int(d, "width_mm"), Int(d, "height_mm"));
    if (!Get(d, "primary").Falsy()) line += ", primary";
    return line;
}

// Takes a double so that byte counts of any numeric kind can be passed through AsReal. From 1 GiB
// up there is one decimal, below it whole MiB: 17179869184 gives "16.0 GiB" and 536870912 gives
// "512 MiB". MemoryLine uses it as well.
std::string GpuSize(double value) {
    return value >= 1073741824.0 ? Format("%.1f GiB", value / 1073741824.0) : Format("%.0f MiB", value / 1048576.0);
}

// "AMD Navi 21 [Radeon RX 6800], 16.0 GiB (amdgpu)"
std::string GpuLine(const Fact& gpu) {
    const Fact& vendor = Get(gpu, "vendor");
    const std::string& name = Text(gpu, "name");
    // The vendor is put in front only if the name does not already start with it, so "AMD" and
    // "AMD Navi 21" do not give "AMD AMD Navi 21". compare() clips its range to the name's length,
    // so a name shorter than the vendor is handled too and simply counts as different. The
    // comparison is case-sensitive.
    std::string text = vendor.Falsy() || name.compare(0, vendor.AsText().size(), vendor.AsText()) == 0
                           ? name
                           : vendor.AsText() + " " + name;
    if (!Get(gpu, "vram_bytes").IsNull()) text += ", " + GpuSize(Real(gpu, "vram_bytes"));
    if (!Get(gpu, "driver").Falsy()) text += " (" + Text(gpu, "driver") + ")";
    // What it is doing now, where reported.
    const Fact* used = gpu.Find("vram_used_bytes");
    // These readings are looked up with Find, and each is skipped on its own when absent or null,
    // so a GPU object with only its fixed facts ends after the driver.
    if (used && !used->IsNull()) text += ", " + GpuSize(used->AsReal()) + " in use";
    const Fact* busy = gpu.Find("busy");
    if (busy && !busy->IsNull()) text += Format(", %.0f %% busy", busy->AsReal() * 100.0);
    const Fact* celsius = gpu.Find("temperature_c");
    if (celsius && !celsius->IsNull()) text += Format(", %.0f C", celsius->AsReal());
    const Fact* clock = gpu.Find("clock_mhz");
    if (clock && !clock->IsNull()) text += Format(", %.0f MHz", clock->AsReal());
    return text;
}

// "base 3000 MHz, 800 to 5400 MHz, boost on; now 1200 to 4900 MHz over 16
// processors"
std::string ClocksLine(const Fact& c) {
    std::vector<std::string> parts;
    const Fact& base = Get(c, "base_mhz");
    if (!base.IsNull()) parts.push_back(Format("base %.0f MHz", base.AsReal()));
    const Fact& low = Get(c, "min_mhz");
    const Fact& high = Get(c, "max_mhz");
    // The range depends on the upper limit: with no minimum it reads "up to 5400 MHz", and with no
    // maximum the minimum is not shown either.
    if (!high.IsNull())
        parts.push_back(low.IsNull() ? Format("up to %.0f MHz", high.AsReal())
                                     : Format("%.0f to %.0f MHz", low.AsReal(), high.AsReal()));
    const Fact& boost = Get(c, "boost");
    if (!boost.IsNull()) parts.push_back(boost.AsBool() ? "boost on" : "boost off");
    std::string line = Join(parts, ", ");
    // The starting zeros never enter the comparison: the first known reading, seen by known still
    // being 0, replaces both.
    double least = 0, most = 0;
    std::size_t known = 0;
    // Counts every entry of per_cpu, including those whose current clock is null, and this is the
    // number printed after "over". known counts only the readings and decides whether the part
    // appears at all.
    const std::size_t cpus = Get(c, "per_cpu").items().size();
    for (const Fact& cpu : Get(c, "per_cpu").items()) {
        const Fact& now = Get(cpu, "current_mhz");
        if (now.IsNull()) continue;
        least = known ? std::min(least, now.AsReal()) : now.AsReal();
        most = known ? std::max(most, now.AsReal()) : now.AsReal();
        ++known;
    }
    // The "; " is added only when limits or boost were written before it, so a line with nothing
    // but current clocks does not start with a separator.
    if (known)
        line += (line.empty() ? "" : "; ") +
                (least == most ? Format("now %.0f MHz", most) : Format("now %.0f to %.0f MHz", least, most)) +
                Format(" over %zu processor%s", cpus, cpus == 1 ? "" : "s");
    return line.empty() ? std::string("none reported") : line;
}

// The hottest sensor of each kind: "cpu 61 C (k10temp Tctl), nvme 39 C
// (nvme Composite)"
std::string TemperaturesLine(const Fact& sensors) {
    std::vector<std::string> parts;
    // This list fixes both the order of the output and which kinds appear: a sensor of a kind not
    // named here is not shown, so a new kind has to be added here too.
    for (const char* kind : {"cpu", "gpu", "nvme", "battery", "board", "other"}) {
        const Fact* hottest = nullptr;
        // Sensors without a reading are passed over, and the strict comparison keeps the first of
        // two equally hot ones. hottest points into the list itself, so nothing is copied.
        for (const Fact& s : sensors.items())
            if (Text(s, "kind") == kind && !Get(s, "celsius").IsNull() &&
                (!hottest || Real(s, "celsius") > Real(*hottest, "celsius")))
                hottest = &s;
        if (!hottest) continue;
        std::string name = Text(*hottest, "name");
        if (!Get(*hottest, "label").Falsy()) name += " " + Text(*hottest, "label");
        parts.push_back(Format("%s %.0f C (", kind, Real(*hottest, "celsius")) + name + ")");
    }
    return parts.empty() ? std::string("none reported") : Join(parts, ", ");
}

// "3.1 GiB usable of a 4.0 GiB cgroup limit (host 125.8 GiB), 2 NUMA nodes"
std::string MemoryLine(const Fact& m) {
    const Fact& usable = Get(m, "usable_bytes");
    std::string line = usable.IsNull() ? std::string("usable unknown") : GpuSize(usable.AsReal()) + " usable";
    const Fact& limit = Get(m, "limit_bytes");
    if (!limit.IsNull()) {
        const std::string& by = Text(m, "limited_by");
        // A limit set by the physical memory is not named and reads "of a 4.0 GiB limit"; any
        // other source goes in front of the word, as in "4.0 GiB cgroup limit".
        line += " of a " + GpuSize(limit.AsReal()) + (by == "physical" ? std::string() : " " + by) + " limit";
    }
    const Fact& total = Get(m, "total_bytes");
    // The total changes its role with the limit: after one it is an aside, "(host 125.8 GiB)", and
    // without one it is what the usable size is measured against, "3.1 GiB usable of 125.8 GiB".
    if (!total.IsNull())
        line += (limit.IsNull() ? " of " : " (host ") + GpuSize(total.AsReal()) + (limit.IsNull() ? "" : ")");
    const std::size_t nodes = Get(m, "numa_nodes").items().size();
    if (nodes) line += Format(", %zu NUMA node%s", nodes, nodes == 1 ? "" : "s");
    return line;
}

// Takes a fraction and not a percentage: 0.12 gives "12 %". Callers test for null first, so that
// an unknown share is not printed as a number.
std::string Percent(const Fact& fraction) { return Format("%.0f %%", fraction.AsReal() * 100.0); }

// "12 % busy over 15 processors; group 0.40 processors of a 0.50 quota,
// throttled 3 %; steal 0 %; load average 1.20 0.90 0.70"
std::string LoadLine(const Fact& l) {
    const Fact& busy = Get(l, "busy");
    std::string line = busy.IsNull() ? std::string("busy unknown") : Percent(busy) + " busy";
    const std::size_t cpus = Get(l, "per_cpu").items().size();
    if (cpus) line += Format(" over %zu processor%s", cpus, cpus == 1 ? "" : "s");
    const Fact& group = Get(l, "group_busy");
    // The quota and the throttled share belong to the group's part of the line and are shown only
    // when the group's own use is known.
    if (!group.IsNull()) {
        line += Format("; group %.2f processors", group.AsReal());
        const Fact& quota = Get(l, "group_quota");
        if (!quota.IsNull()) line += Format(" of a %.2f quota", quota.AsReal());
        const Fact& throttled = Get(l, "throttled_fraction");
        if (!throttled.IsNull()) line += ", throttled " + Percent(throttled);
    }
    const Fact& steal = Get(l, "steal");
    if (!steal.IsNull()) line += "; steal " + Percent(steal);
    const Fact& average = Get(l, "load_average");
    // The test for exactly three averages is what makes the fixed indexes below valid; a null or
    // shorter list leaves the phrase out.
    if (average.items().size() == 3)
        line += Format("; load average %.2f %.2f %.2f", average.items()[0].AsReal(), average.items()[1].AsReal(),
                       average.items()[2].AsReal());
    return line;
}

}  // namespace

std::string JsonText(const Fact& facts) {
    std::string out;
    AppendJson(&out, facts);
    return out;
}

// Collects whole lines and joins them at the end, so the text has no newline after its last line.
// Some sections always keep their heading and say that nothing is available, while Displays,
// Memory and load, and Clocks and temperatures vanish when there is nothing to show.
std::string ReportText(const Fact& facts, const std::string& prog) {
    std::vector<std::string> lines;
    const Fact& classic = Get(facts, "classic");
    const Fact& state = Get(classic, "CPUState");
    const Fact& cpu = Get(facts, "processor");
    lines.push_back("Processor");
    // Either source is enough for the section. The name comes from the processor object if there
    // is one and otherwise from CPUState, while the clock comes from CPUState alone and reads "not
    // measured" without it.
    if (cpu.IsNull() && state.IsNull()) {
        lines.push_back("  not available");
    } else {
        const std::string& name = cpu.IsNull() ? Text(state, "name") : Text(cpu, "name");
        lines.push_back("  name:          " + (name.empty() ? "(unknown)" : name));
        lines.push_back("  clock:         " +
                        (Get(state, "clock").Falsy() ? "not measured" : Format("%lld MHz", Int(state, "clock"))));
        if (!cpu.IsNull()) FeatureLines(&lines, cpu);
        if (!state.IsNull()) lines.push_back("  classic flags: " + ClassicFlags(state));
        ProcessorLines(&lines, cpu, facts.Find("usable_cpus"));
    }

    const Fact& power = Get(facts, "power");
    const Fact& powerState = Get(classic, "PowerState");
    lines.push_back("Power");
    // The presence of useAC is the test for a readable record, so a null PowerState and an object
    // without that member are treated alike.
    if (!powerState.Find("useAC")) {
        lines.push_back("  not available (the power status cannot be read)");
    } else {
        lines.push_back(std::string("  source:                 ") +
                        (Get(powerState, "useAC").Falsy() ? "battery" : "mains (AC line)"));
        lines.push_back("  battery:                " + Charge(powerState));
        lines.push_back("  time left on battery:   " + Seconds(Int(powerState, "BatteryLifeTime")));
        lines.push_back("  a full charge lasts:    " + Seconds(Int(powerState, "BatteryFullLifeTime")));
    }
    // Printed apart from the classic record above, so this line can still appear when that record
    // is not available.
    if (power.Find("on_mains")) lines.push_back("  now:                    " + PowerSummary(power));

    const Fact& display = Get(classic, "RenderCap");
    lines.push_back("Display");
    if (display.IsNull()) {
        const Fact& error = Get(facts, "display_error");
        lines.push_back("  not available (" + (error.Falsy() ? std::string("no display") : error.AsText()) + ")");
    } else {
        lines.push_back(Format("  mode:                   %lld x %lld, %lld bits per pixel",
                               Int(display, "screenWidth"), Int(display, "screenHeight"), Int(display, "colorDepth")));
        lines.push_back("  video memory:           " + Bytes(Int(display, "vramSize")));
        lines.push_back("  dedicated memory:       " + Bytes(Int(display, "totalMemory")));
        lines.push_back("  dedicated memory free:  " + Bytes(Int(display, "freeMemory")));
    }
    const Fact& monitors = Get(facts, "displays");
    if (!monitors.Falsy()) {
        lines.push_back("Displays");
        for (const Fact& d : monitors.items()) lines.push_back("  " + DisplayLine(d));
    }

    lines.push_back("GPUs");
    const Fact& gpus = Get(facts, "gpus");
    for (const Fact& gpu : gpus.items()) lines.push_back("  " + GpuLine(gpu));
    if (gpus.items().empty()) lines.push_back("  none found");

    // Pointers are used here so that absent and null can both be tested before the heading is
    // written; the heading needs at least one of the two.
    const Fact* memory = facts.Find("memory");
    const Fact* load = facts.Find("load");
    if ((memory && !memory->IsNull()) || (load && !load->IsNull())) {
        lines.push_back("Memory and load");
        if (memory && !memory->IsNull()) lines.push_back("  memory: " + MemoryLine(*memory));
        if (load && !load->IsNull()) lines.push_back("  load:   " + LoadLine(*load));
    }

    const Fact* clocks = facts.Find("clocks");
    const Fact* temperatures = facts.Find("temperatures");
    // The clocks must be present and not null, but for the temperatures being present is enough: a
    // list with no sensors still gets its line, worded "none reported".
    if ((clocks && !clocks->IsNull()) || temperatures) {
        lines.push_back("Clocks and temperatures");
        if (clocks && !clocks->IsNull()) lines.push_back("  clocks:       " + ClocksLine(*clocks));
        if (temperatures) lines.push_back("  temperatures: " + TemperaturesLine(*temperatures));
    }

    lines.push_back("Process usage");
    lines.push_back("  " + prog + " --watch NAME   follows the processor time of a process");
    return Join(lines, "\n");
}

}  // namespace hostcaps::report
