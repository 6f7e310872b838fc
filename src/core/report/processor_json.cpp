#include "core/report/processor_json.h"

#include "core/cpu/identify.h"
#include "core/cpu/recorded_facts.h"
#include "core/report/report_json.h"

namespace hostcaps::report {

namespace {

std::string Number(long long value) { return std::to_string(value); }

std::string OptionalText(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }

template <typename T, typename F>
std::string List(const std::vector<T>& items, F item) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += item(items[i]);
    }
    return out + "]";
}

std::string Members(std::initializer_list<std::pair<const char*, std::string>> members) {
    std::string out;
    for (const auto& [key, value] : members) {
        if (!out.empty()) out += ", ";
        out += JsonString(key) + ": " + value;
    }
    return out;
}

std::string Cpus(const std::vector<std::int32_t>& cpus) {
    return List(cpus, [](std::int32_t n) { return Number(n); });
}

std::string Facts(const cpu::Processor& p, bool withName) {
    const std::string coreTypes = List(p.coreTypes, [](const cpu::CoreType& t) {
        return "{" +
               Members({{"kind", JsonString(cpu::CoreKindName(t.kind))},
                        {"cores", Number(t.cores)},
                        {"threads", Number(t.threads)},
                        {"cpus", Cpus(t.cpus)},
                        {"microarchitecture", OptionalText(t.microarchitecture)}}) +
               "}";
    });
    const std::string caches = List(p.caches, [](const cpu::Cache& c) {
        return "{" +
               Members({{"level", Number(c.level)},
                        {"kind", JsonString(cpu::CacheKindName(c.kind))},
                        {"size", std::to_string(c.size)},
                        {"line_size", Number(c.lineSize)},
                        {"ways", Number(c.ways)},
                        {"shared_by", Number(c.sharedBy)},
                        {"instances", Number(c.instances)}}) +
               "}";
    });
    std::string head = Members({{"vendor", OptionalText(p.vendor)}});
    if (withName) head += ", " + Members({{"name", JsonString(p.name)}});
    return head + ", " +
           Members({{"family", Number(p.family)},
                    {"model", Number(p.model)},
                    {"stepping", Number(p.stepping)},
                    {"microarchitecture", OptionalText(p.microarchitecture)},
                    {"x86_64_level", p.x86_64Level ? Number(*p.x86_64Level) : "null"},
                    {"features", List(p.features, [](const std::string& f) { return JsonString(f); })},
                    {"packages", Number(p.packages)},
                    {"cores", Number(p.cores)},
                    {"threads", Number(p.threads)},
                    {"core_types", coreTypes},
                    {"caches", caches}});
}

}  // namespace

std::string ProcessorFactsMembers(const cpu::Processor& p) { return Facts(p, false); }

std::string ProcessorJson(const cpu::Processor& p) { return "{" + Facts(p, true) + "}"; }

std::string ReplayJson(const cpu::CpuidDump& dump) {
    if (dump.empty()) return "{}";
    cpu::RecordedProcessor first(dump.front().leaves);
    std::string line;
    {
        platform::ScopedProcessor use(first);
        line = cpu::ProcessorInfoJson(cpu::IdentifyProcessorName());
    }
    line.pop_back();  // the closing brace
    return line + ", \"processor\": " + ProcessorJson(cpu::ProcessorFromDump(dump)) + "}";
}

std::string UsableCpusJson(const cpu::UsableCpus& u) {
    return "{" +
           Members({{"count", Number(u.count)},
                    {"online", Number(u.online)},
                    {"affinity", Number(u.affinity)},
                    {"cpuset", u.cpuset ? Cpus(*u.cpuset) : "null"},
                    {"quota", u.quota ? PythonFloat(*u.quota) : "null"},
                    {"limited_by", JsonString(cpu::CpuLimitName(u.limitedBy))}}) +
           "}";
}

}  // namespace hostcaps::report
