// The report's facts as metrics in the Prometheus text exposition format
// (what node_exporter's textfile collector reads): one table of metric
// families, each naming a family, its help text and the function that takes
// the report's facts (ReportFact's form) to the family's samples. A fact
// that is unknown (null, or a section that is missing) gives no sample: a
// scrape then shows the metric absent, not a guess.
//
// Names carry the hostcaps_ prefix and, where the value has a unit, the base
// unit's suffix (_bytes, _hertz, _ratio, _seconds); _info families carry
// their facts as labels with the value 1, as node_exporter's own info
// metrics do. Every family is a gauge: a reading of the present state.
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/report/feature_groups.h"
#include "core/report/report.h"
#include "core/report/report_json.h"

namespace hostcaps::report {

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;
// One output line less its name, which the Family supplies. Labels are a vector and not a map
// because they are written in the order they were added.
struct Sample {
    Labels labels;
    double value;
};
using Samples = std::vector<Sample>;
using Sampler = std::function<void(const Fact& facts, Samples* out)>;

// The sampler receives the root of the report and appends to the vector it is given. Appending
// nothing is how it reports that the family has no known value.
struct Family {
    const char* name;
    const char* help;
    Sampler samples;
};

// A null Fact of static lifetime, so Member and Section can return a reference even when nothing
// is found. Lookups can then be chained without checks: a Member of kNone is kNone again.
const Fact kNone;

// A member of an object, null when absent or when this is no object.
const Fact& Member(const Fact& object, const char* key) {
    const Fact* member = object.kind() == Fact::Kind::Object ? object.Find(key) : nullptr;
    return member ? *member : kNone;
}

// An object member that is an object, else null (a section that is missing).
const Fact& Section(const Fact& object, const char* key) {
    const Fact& member = Member(object, key);
    return member.kind() == Fact::Kind::Object ? member : kNone;
}

// The items of a list member that are objects.
std::vector<const Fact*> Items(const Fact& object, const char* key) {
    // The pointers lead into the caller's tree, so they hold only while that tree is alive and
    // unchanged.
    std::vector<const Fact*> items;
    const Fact& list = Member(object, key);
    if (list.kind() != Fact::Kind::List) return items;
    for (const Fact& item : list.items())
        if (item.kind() == Fact::Kind::Object) items.push_back(&item);
    return items;
}

// A sample's value, none when the fact is unknown (null, text, a list...)
// or not finite; a bool is 1 or 0.
std::optional<double> Number(const Fact& fact) {
    // Bool is tested first because IsNumber excludes it; without this line, yes/no facts such as a
    // display's "primary" would give no samples.
    if (fact.kind() == Fact::Kind::Bool) return fact.AsBool() ? 1.0 : 0.0;
    if (!fact.IsNumber()) return std::nullopt;
    const double value = fact.AsReal();
    // NaN and infinities count as unknown, so they do not reach the output as readings.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// A label's value: text as it is, a whole number by its digits, "" for the
// unknown.
std::string LabelText(const Fact& fact) {
    switch (fact.kind()) {
        case Fact::Kind::Text:
            return fact.AsText();
        case Fact::Kind::Int:
            return std::to_string(fact.AsInt());
        case Fact::Kind::Unsigned:
            return std::to_string(fact.AsUnsigned());
        case Fact::Kind::Bool:
            // Capitalised as Python writes a bool, unlike the lower-case "binding" label in
            // UsableLimits.
            return fact.AsBool() ? "True" : "False";
        case Fact::Kind::Real:
        case Fact::Kind::Single:
            return PythonFloat(fact.AsReal());
        default:
            return "";
    }
}

// Adds at most one sample; when the fact is unknown the labels are simply dropped. The scale turns
// the report's unit into the metric's base unit: 3600 MHz with scale 1e6 gives 3600000000 Hz.
void One(const Fact& fact, Labels labels, Samples* out, double scale = 1.0) {
    if (const std::optional<double> number = Number(fact)) out->push_back({std::move(labels), *number * scale});
}

// A field of a section (a path of sections, then the field).
Sampler Field(std::vector<const char*> path, const char* field, double scale = 1.0, bool skipZero = false) {
    // The closure copies path, field and the flags, since it is stored in the static family table
    // and runs long after Field has returned. The key pointers themselves are copied, not their
    // text, so they must point to strings that last, such as literals.
    return [=](const Fact& facts, Samples* out) {
        const Fact* section = &facts;
        // A missing section yields kNone, and looking further into kNone yields kNone again, so
        // the walk needs no early exit. An empty path leaves the root itself as the section.
        for (const char* key : path) section = &Section(*section, key);
        const std::optional<double> number = Number(Member(*section, field));
        // With skipZero a reading of 0 is treated as unknown and leaves the metric absent. Without
        // it 0 is a real value and is written, as for an idle load or a switched-off boost.
        if (number && !(skipZero && *number == 0)) out->push_back({{}, *number * scale});
    };
}

void ProcessorInfo(const Fact& facts, Samples* out) {
    const Fact& processor = Section(facts, "processor");
    // A missing section arrives here as kNone, whose members are empty. Past this point the sample
    // is written whatever is known, with "" for each unknown label.
    if (processor.members().empty()) return;
    const Fact& level = Member(processor, "x86_64_level");
    // Null gives "", a fact that is no number gives its own text, 0 gives "none", and 3 gives
    // "x86-64-v3". Null has to be tested first, and Number before it is dereferenced in the zero
    // test.
    const std::string levelText = level.IsNull()        ? ""
                                  : !Number(level)      ? LabelText(level)
                                  : *Number(level) == 0 ? "none"
                                                        : "x86-64-v" + std::to_string(level.AsInt());
    out->push_back({{{"name", LabelText(Member(processor, "name"))},
                     {"vendor", LabelText(Member(processor, "vendor"))},
                     {"microarchitecture", LabelText(Member(processor, "microarchitecture"))},
                     {"x86_64_level", levelText}},
                    1.0});
}

void Features(const Fact& facts, Samples* out) {
    const Fact& features = Member(Section(facts, "processor"), "features");
    // items() is empty for a fact that is no list, so a missing section or a null "features" ends
    // the loop at once.
    for (const Fact& feature : features.items())
        if (feature.kind() == Fact::Kind::Text)
            out->push_back({{{"feature", feature.AsText()}, {"group", FeatureGroup(feature.AsText())}}, 1.0});
}

void UsableLimits(const Fact& facts, Samples* out) {
    const Fact& usable = Section(facts, "usable_cpus");
    const Fact& limitedBy = Member(usable, "limited_by");
    // Each word serves both as the key in "usable_cpus" and as the "limit" label. At most one
    // sample is marked binding, the one whose key equals the text of "limited_by"; when that is
    // null or another word, all read "false".
    for (const char* limit : {"online", "affinity", "cpuset", "quota"}) {
        const Fact& value = Member(usable, limit);
        const Labels labels = {
            {"limit", limit},
            {"binding", limitedBy.kind() == Fact::Kind::Text && limitedBy.AsText() == limit ? "true" : "false"}};
        // A limit kept as a list counts by its length: a list of four entries gives 4. An empty
        // list gives a sample of 0, whereas a null limit goes through One and gives none.
        if (value.kind() == Fact::Kind::List)
            out->push_back({labels, static_cast<double>(value.items().size())});
        else
            One(value, labels, out);
    }
}

Sampler PerDisplay(const char* field) {
    return [=](const Fact& facts, Samples* out) {
        // Displays are told apart by the name label alone. A display whose field is unknown is
        // skipped without affecting the others.
        for (const Fact* display : Items(facts, "displays"))
            One(Member(*display, field), {{"display", LabelText(Member(*display, "name"))}}, out);
    };
}

// Builds the labels shared by the per-adapter families, so that their samples can be joined on the
// same gpu, vendor and pci_id. Each caller gets its own copy and may add to it.
Labels GpuLabels(const Fact& gpu) {
    const Fact& vendor = Member(gpu, "vendor_id");
    const Fact& device = Member(gpu, "device_id");
    std::string pci;
    const auto whole = [](const Fact& f) { return f.kind() == Fact::Kind::Int || f.kind() == Fact::Kind::Unsigned; };
    // Both ids must be whole numbers; if either is missing or of another kind, the label stays ""
    // and no half id is written.
    if (whole(vendor) && whole(device)) {
        char buf[48];
        // Each id is padded to at least four lower-case hex digits: 255 and 4660 give "00ff:1234".
        // Even two full 64-bit values need only 34 bytes with the colon and the terminator, so the
        // buffer holds them.
        std::snprintf(buf, sizeof buf, "%04llx:%04llx", static_cast<unsigned long long>(vendor.AsInt()),
                      static_cast<unsigned long long>(device.AsInt()));
        pci = buf;
    }
    return {{"gpu", LabelText(Member(gpu, "name"))}, {"vendor", LabelText(Member(gpu, "vendor"))}, {"pci_id", pci}};
}

void GpuMemory(const Fact& facts, Samples* out) {
    for (const Fact* gpu : Items(facts, "gpus")) {
        for (const auto& [field, memory] :
             {std::pair{"vram_bytes", "dedicated"}, std::pair{"shared_bytes", "shared"}}) {
            // The labels are built anew for each of the two fields because One takes them by move.
            // The "memory" label then keeps the adapter's two samples distinct within the family.
            Labels labels = GpuLabels(*gpu);
            labels.emplace_back("memory", memory);
            One(Member(*gpu, field), std::move(labels), out);
        }
    }
}

// The scale stays 1 for byte counts, ratios and degrees; the clock families pass 1e6 because their
// fields are in MHz.
Sampler PerGpu(const char* field, double scale = 1.0) {
    return [=](const Fact& facts, Samples* out) {
        for (const Fact* gpu : Items(facts, "gpus")) One(Member(*gpu, field), GpuLabels(*gpu), out, scale);
    };
}

void CpuClock(const Fact& facts, Samples* out) {
    // The processor number becomes the "cpu" label by its digits. An entry with an unknown clock
    // gives no sample, so gaps in the numbers can occur.
    for (const Fact* cpu : Items(Section(facts, "clocks"), "per_cpu"))
        One(Member(*cpu, "current_mhz"), {{"cpu", LabelText(Member(*cpu, "cpu"))}}, out, 1e6);
}

void Temperature(const Fact& facts, Samples* out) {
    // Sensors of one chip without labels (two acpitz zones) are told apart by
    // their place among those of the same labels.
    std::map<Labels, int> seen;
    for (const Fact* sensor : Items(facts, "temperatures")) {
        Labels labels = {{"kind", LabelText(Member(*sensor, "kind"))},
                         {"name", LabelText(Member(*sensor, "name"))},
                         {"label", LabelText(Member(*sensor, "label"))}};
        // The map starts a new label set at 0 and the increment comes after the read, so two
        // sensors with equal labels get index 0 and 1. Counting happens before the reading is
        // checked, so a sensor whose value is unknown still takes its place and those after it
        // keep their index from one scrape to the next.
        const int index = seen[labels]++;
        // Added only after the lookup: the map's key must be the three labels alone, or equal
        // sensors would no longer share a counter.
        labels.emplace_back("index", std::to_string(index));
        One(Member(*sensor, "celsius"), std::move(labels), out);
    }
}

// Works in two modes. By default the field is the sample's value; with withState the state goes
// into a label, the value is a constant 1, and the field argument is not read.
Sampler PerBattery(const char* field, bool withState = false) {
    return [=](const Fact& facts, Samples* out) {
        for (const Fact* battery : Items(Section(facts, "power"), "batteries")) {
            Labels labels = {{"battery", LabelText(Member(*battery, "name"))}};
            if (withState) {
                labels.emplace_back("state", LabelText(Member(*battery, "state")));
                // Pushed directly and not through One, so a battery whose state is unknown still
                // appears, with state="".
                out->push_back({std::move(labels), 1.0});
            } else {
                One(Member(*battery, field), std::move(labels), out);
            }
        }
    };
}

void PowerProfile(const Fact& facts, Samples* out) {
    const Fact& profile = Member(Section(facts, "power"), "profile");
    // A profile is a name, so it is carried as a label; a null or non-text profile gives no
    // sample.
    if (profile.kind() == Fact::Kind::Text) out->push_back({{{"profile", profile.AsText()}}, 1.0});
}

// clang-format off
const std::vector<Family>& Families() {
    // Built once, on the first call, and then shared. The order of the entries is the order of the
    // families in the output. An entry's scale must agree with the unit in its name: fields in MHz
    // take 1e6 to become _hertz, and seconds, bytes and ratios pass unchanged.
    static const std::vector<Family> families = {
        {"hostcaps_processor_info",
         "The processor: its name, CPUID vendor, microarchitecture and x86-64 level (value 1).", ProcessorInfo},
        {"hostcaps_cpu_feature_info",
         "Each instruction-set extension usable now, by its Linux flag name, with the group the text report "
         "shows it in (value 1).", Features},
        {"hostcaps_processor_clock_hertz", "The processor's measured clock rate.",
         Field({"classic", "CPUState"}, "clock", 1e6, true)},
        {"hostcaps_processor_packages", "Processor packages (sockets) online.", Field({"processor"}, "packages")},
        {"hostcaps_processor_cores", "Physical cores online.", Field({"processor"}, "cores")},
        {"hostcaps_processor_threads", "Logical processors online.", Field({"processor"}, "threads")},
        {"hostcaps_usable_cpus",
         "How many CPU-bound workers to start: the least of the limits (online, affinity, cgroup cpuset, "
         "cgroup quota rounded up).", Field({"usable_cpus"}, "count")},
        {"hostcaps_usable_cpus_limit",
         "Each limit on the usable processors (the quota in processors); binding=\"true\" marks the one that "
         "sets hostcaps_usable_cpus.", UsableLimits},
        {"hostcaps_display_width_pixels", "Each monitor's width in pixels of its current mode.",
         PerDisplay("width")},
        {"hostcaps_display_height_pixels", "Each monitor's height in pixels of its current mode.",
         PerDisplay("height")},
        {"hostcaps_display_refresh_hertz", "Each monitor's refresh rate.", PerDisplay("refresh_hz")},
        {"hostcaps_display_primary", "1 for the primary monitor, 0 for the others.", PerDisplay("primary")},
        {"hostcaps_gpu_memory_bytes",
         "Each display adapter's memory: dedicated video memory and the system memory it may use (shared).",
         GpuMemory},
        {"hostcaps_gpu_vram_used_bytes", "Each display adapter's video memory in use now.",
         PerGpu("vram_used_bytes")},
        {"hostcaps_gpu_vram_free_bytes",
         "Each display adapter's video memory free now (the driver's budget less its use where it gives one).",
         PerGpu("vram_free_bytes")},
        {"hostcaps_gpu_busy_ratio", "The share of the driver's last sampling period each display adapter was busy.",
         PerGpu("busy")},
        {"hostcaps_gpu_temperature_celsius", "Each display adapter's temperature.", PerGpu("temperature_c")},
        {"hostcaps_gpu_clock_hertz", "Each display adapter's shader (graphics) clock now.",
         PerGpu("clock_mhz", 1e6)},
        {"hostcaps_gpu_max_clock_hertz", "Each display adapter's highest shader (graphics) clock.",
         PerGpu("max_clock_mhz", 1e6)},
        {"hostcaps_cpu_clock_hertz", "Each online processor's clock now.", CpuClock},
        {"hostcaps_cpu_base_clock_hertz", "The processor's base (rated) clock.", Field({"clocks"}, "base_mhz", 1e6)},
        {"hostcaps_cpu_max_clock_hertz", "The highest clock of any processor.", Field({"clocks"}, "max_mhz", 1e6)},
        {"hostcaps_cpu_boost", "1 while boost (turbo) is enabled, 0 while it is not.", Field({"clocks"}, "boost")},
        {"hostcaps_temperature_celsius",
         "Each temperature sensor's reading, by kind (cpu, gpu, nvme, battery, board, other), chip and label "
         "(index: the place among sensors of the same three).", Temperature},
        {"hostcaps_power_on_mains", "1 on mains (AC line), 0 on battery.", Field({"power"}, "on_mains")},
        {"hostcaps_power_saver", "1 while a power-saver / low-power mode is on.", Field({"power"}, "saver")},
        {"hostcaps_power_profile_info", "The power profile the system names (value 1).", PowerProfile},
        {"hostcaps_processor_throttled", "1 while the processor is held back for heat or power, else 0.",
         Field({"power"}, "throttled")},
        {"hostcaps_battery_charge_ratio", "Each battery's charge, of its present full capacity.",
         PerBattery("charge")},
        {"hostcaps_battery_state_info",
         "Each battery's state: charging, discharging, full, not charging or unknown (value 1).",
         PerBattery("state", true)},
        {"hostcaps_battery_time_left_seconds",
         "Each battery's time to empty while discharging, or to full while charging.", PerBattery("seconds_left")},
        {"hostcaps_memory_total_bytes", "Physical memory.", Field({"memory"}, "total_bytes")},
        {"hostcaps_memory_available_bytes", "Memory the system could give without swapping.",
         Field({"memory"}, "available_bytes")},
        {"hostcaps_memory_limit_bytes",
         "The tightest memory limit on the process (control group or job object), when there is one.",
         Field({"memory"}, "limit_bytes")},
        {"hostcaps_memory_usable_bytes",
         "Memory the process can still use before reclaim fails: the least of available and the limit's headroom.",
         Field({"memory"}, "usable_bytes")},
        {"hostcaps_memory_pressure_ratio",
         "Memory pressure: the share of the last 10 s some task waited for memory (PSI some avg10).",
         Field({"memory"}, "pressure")},
        {"hostcaps_load_busy_ratio",
         "The share of the online processors' time that was busy since the previous reading.",
         Field({"load"}, "busy")},
        {"hostcaps_load_group_busy_cpus",
         "Processor time the process's control group used since the previous reading, in processors.",
         Field({"load"}, "group_busy")},
        {"hostcaps_load_group_quota_cpus", "The control group's CPU quota in processors, when set.",
         Field({"load"}, "group_quota")},
        {"hostcaps_load_throttled_ratio", "The share of the quota's periods in which the group was throttled.",
         Field({"load"}, "throttled_fraction")},
        {"hostcaps_load_pressure_ratio",
         "CPU pressure: the share of the last 10 s some task waited for a processor (PSI some avg10).",
         Field({"load"}, "pressure")},
    };
    return families;
}
// clang-format on

// A label value as the format writes it between double quotes.
std::string EscapeLabel(const std::string& value) {
    std::string out;
    // One pass over the input, writing to a separate string, so a backslash added for a quote is
    // not escaped a second time: a"b becomes a\"b. Bytes of multi-byte UTF-8 characters match none
    // of the three cases and pass through.
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// A whole number by its digits (below 2^53, where a double holds every
// one), anything else as Python's repr() writes it.
std::string Value(double number) {
    // The range test also sends infinities to PythonFloat, since they equal their own floor. So
    // 3.6e9 is written as 3600000000 and not in exponent form, while 0.25 takes the other path.
    if (number == std::floor(number) && std::fabs(number) < 9007199254740992.0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", number);
        // Negative zero passes the whole-number test and prints as "-0", so it is turned into
        // plain "0".
        return std::string(buf) == "-0" ? "0" : buf;
    }
    return PythonFloat(number);
}

}  // namespace

// Runs the samplers one after another on the same unchanged facts and writes each family as one
// block, its HELP and TYPE lines before its samples. Facts without a single known value give an
// empty string.
std::string MetricsText(const Fact& facts) {
    std::string out;
    for (const Family& family : Families()) {
        Samples samples;
        family.samples(facts, &samples);
        // Checked before the header is written, so an unknown family leaves no HELP or TYPE line
        // behind.
        if (samples.empty()) continue;
        // The help texts have no backslash or newline to escape.
        out += std::string("# HELP ") + family.name + " " + family.help + "\n";
        out += std::string("# TYPE ") + family.name + " gauge\n";
        for (const Sample& sample : samples) {
            out += family.name;
            if (!sample.labels.empty()) {
                out += "{";
                // Empty before the first label and a comma from then on, so no comma trails: two
                // labels come out as {gpu="A",memory="shared"}. A sample without labels gets no
                // braces.
                const char* separator = "";
                for (const auto& [key, text] : sample.labels) {
                    out += separator + key + "=\"" + EscapeLabel(text) + "\"";
                    separator = ",";
                }
                out += "}";
            }
            // The value follows a single space and no timestamp is written. The newline also ends
            // the last sample, so the text closes with a line end.
            out += " " + Value(sample.value) + "\n";
        }
    }
    return out;
}

}  // namespace hostcaps::report
