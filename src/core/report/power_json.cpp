/*
 * Writes the power facts as one JSON object by appending to a single string. The Append overloads
 * choose the form from the value's static type: an empty optional becomes null, a vector an array,
 * a battery a nested object. PowerFactsJson spells its keys out in a fixed order, while a
 * battery's keys come from the field list macro.
 */
#include "core/report/power_json.h"

#include "core/report/report_json.h"

namespace hostcaps::report {

namespace {

void Append(std::string* out, const std::string& text) { out->append(JsonString(text)); }
void Append(std::string* out, const std::optional<double>& v) { out->append(v ? PythonFloat(*v) : "null"); }
void Append(std::string* out, const std::optional<std::int64_t>& v) { out->append(v ? std::to_string(*v) : "null"); }
void Append(std::string* out, const std::optional<bool>& v) { out->append(!v ? "null" : *v ? "true" : "false"); }
void Append(std::string* out, const std::optional<std::string>& v) {
    if (v)
        Append(out, *v);
    else
        out->append("null");
}

// The member's own name is stringised as its key, so renaming a member in the list also changes
// the JSON.
#define HOSTCAPS_BATTERY_JSON(field, Kind)                          \
    out->append(first ? "\"" #field "\": " : ", \"" #field "\": "); \
    first = false;                                                  \
    Append(out, b.field);

void AppendBattery(std::string* out, const power::Battery& b) {
    bool first = true;
    out->push_back('{');
    HOSTCAPS_BATTERY_FIELDS(HOSTCAPS_BATTERY_JSON)
    out->push_back('}');
}

#undef HOSTCAPS_BATTERY_JSON

// Lets the vector template write batteries under the common name. It must be declared before the
// template, since lookup by argument type at instantiation would not search this unnamed
// namespace.
void Append(std::string* out, const power::Battery& b) { AppendBattery(out, b); }

template <typename Item>
void Append(std::string* out, const std::vector<Item>& items) {
    out->push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out->append(", ");
        Append(out, items[i]);
    }
    out->push_back(']');
}

}  // namespace

std::string PowerFactsJson(const power::PowerFacts& facts) {
    std::string out = "{\"on_mains\": ";
    Append(&out, facts.on_mains);
    out.append(", \"batteries\": ");
    Append(&out, facts.batteries);
    out.append(", \"saver\": ");
    Append(&out, facts.saver);
    out.append(", \"profile\": ");
    Append(&out, facts.profile);
    out.append(", \"profiles\": ");
    Append(&out, facts.profiles);
    out.append(", \"throttled\": ");
    Append(&out, facts.throttled);
    out.append("}");
    return out;
}

}  // namespace hostcaps::report
