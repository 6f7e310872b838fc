// The adapters' part of the report: each GPU as the package's
// dataclasses.asdict gives it, written as json.dumps writes it.
#include <optional>
#include <string>

#include "core/report/report_json.h"

namespace hostcaps::report {

namespace {

// Empty optionals are unknown: null.
void AppendValue(std::string* out, const std::string& text) { out->append(JsonString(text)); }
void AppendValue(std::string* out, const std::optional<std::string>& text) {
    out->append(text ? JsonString(*text) : "null");
}
void AppendValue(std::string* out, bool value) { out->append(value ? "true" : "false"); }
void AppendValue(std::string* out, const std::optional<bool>& value) {
    if (value)
        AppendValue(out, *value);
    else
        out->append("null");
}
// Takes the numeric optionals. The overloads above for text and bool are plain functions, so
// overload resolution prefers them on an equal match; without the bool one, true would come out of
// std::to_string as 1.
template <typename Number>
void AppendValue(std::string* out, const std::optional<Number>& value) {
    out->append(value ? std::to_string(*value) : "null");
}

}  // namespace

std::string GpuListJson(const std::vector<gpu::Gpu>& gpus) {
    std::string out = "[";
    for (std::size_t i = 0; i < gpus.size(); ++i) {
        const gpu::Gpu& g = gpus[i];
        // The separator also opens the object: the first field is written after the brace and
        // changes it to a comma for the fields that follow. The closing brace below therefore
        // relies on the field list not being empty.
        const char* separator = "{\"";
#define HOSTCAPS_GPU_JSON(member, key)                \
    out.append(separator).append(key).append("\": "); \
    separator = ", \"";                               \
    AppendValue(&out, g.member);
        out.append(i ? ", " : "");
        HOSTCAPS_GPU_FIELDS(HOSTCAPS_GPU_JSON)
#undef HOSTCAPS_GPU_JSON
        out.push_back('}');
    }
    return out + "]";
}

}  // namespace hostcaps::report
