/*
 * Turns records into Fact trees by overload: each field table is expanded into a FactOf for its
 * record, and each row calls the FactOf that fits the member's type. Nested records, vectors and
 * optionals thus convert recursively through the templates in the header. Display and classic
 * records use tables whose rows also name a conversion, picked by token pasting. FieldNames
 * expands tables again for their keys alone.
 */
#include "core/report/fields.h"

#include <cstring>

#include "core/display/display_list.h"

namespace hostcaps::report {

Fact FactOf(const std::string& text) { return Fact::Text(text); }
Fact FactOf(bool value) { return Fact::Bool(value); }
Fact FactOf(std::int32_t value) { return Fact::Int(value); }
// Every 32-bit unsigned value fits in the signed 64-bit slot, so this becomes an Int; 64-bit
// unsigned values need the Unsigned kind.
Fact FactOf(std::uint32_t value) { return Fact::Int(value); }
Fact FactOf(std::int64_t value) { return Fact::Int(value); }
Fact FactOf(std::uint64_t value) { return Fact::Unsigned(value); }
Fact FactOf(double value) { return Fact::Real(value); }
Fact FactOf(cpu::CoreKind kind) { return Fact::Text(cpu::CoreKindName(kind)); }
Fact FactOf(cpu::CacheKind kind) { return Fact::Text(cpu::CacheKindName(kind)); }
Fact FactOf(cpu::CpuLimit limit) { return Fact::Text(cpu::CpuLimitName(limit)); }

// The key is the row's name as text and may differ from the C++ member. Add does not look for
// duplicates, so a table must not repeat a key.
#define HOSTCAPS_FACT_MEMBER(key, member, ...) fact.Add(#key, FactOf(record.member));
#define HOSTCAPS_FACT_OF(Record, Type, TABLE) \
    Fact FactOf(const Type& record) {         \
        Fact fact = Fact::Object();           \
        TABLE(HOSTCAPS_FACT_MEMBER)           \
        return fact;                          \
    }
HOSTCAPS_FIELD_TABLES(HOSTCAPS_FACT_OF)
#undef HOSTCAPS_FACT_OF
#undef HOSTCAPS_FACT_MEMBER

namespace {

template <typename T>
Fact KnownIfPositive(T value) {
    // Zero and negative values become null, so a reader sees an unknown value and not a measured
    // 0.
    return value > 0 ? FactOf(value) : Fact();
}

}  // namespace

#define HOSTCAPS_SHOWN_Same(value) FactOf(value)
#define HOSTCAPS_SHOWN_KnownIfPositive(value) KnownIfPositive(value)
// Shown is pasted into a macro name, so a new word in the table's third column needs its own
// HOSTCAPS_SHOWN_ macro or the build fails.
#define HOSTCAPS_DISPLAY_MEMBER(key, member, Shown) fact.Add(#key, HOSTCAPS_SHOWN_##Shown(record.member));
Fact FactOf(const platform::MonitorInfo& record) {
    Fact fact = Fact::Object();
    HOSTCAPS_DISPLAY_FIELDS(HOSTCAPS_DISPLAY_MEMBER)
    return fact;
}
#undef HOSTCAPS_DISPLAY_MEMBER
#undef HOSTCAPS_SHOWN_KnownIfPositive
#undef HOSTCAPS_SHOWN_Same

// The classic records' field kinds as the package shows them.
#define HOSTCAPS_CLASSIC_Text(value) Fact::Text(std::string(value, strnlen(value, sizeof value)))
#define HOSTCAPS_CLASSIC_Int(value) Fact::Int(value)
#define HOSTCAPS_CLASSIC_IntObject(value) Fact::Int(value)
// The cast comes before widening to 64 bits, so a negative 32-bit value reads as its unsigned
// size: -1073741824 becomes 3221225472.
#define HOSTCAPS_CLASSIC_Bytes(value) Fact::Int(static_cast<std::uint32_t>(value))
// Flags stay numbers here, so they are Int facts and not Bool.
#define HOSTCAPS_CLASSIC_Flag(value) Fact::Int(value)
#define HOSTCAPS_CLASSIC_Single(value) Fact::Single(value)
#define HOSTCAPS_CLASSIC_MEMBER(Record, field, Kind, ...) fact.Add(#field, HOSTCAPS_CLASSIC_##Kind(record.field));
#define HOSTCAPS_CLASSIC_FACT_OF(Record, TABLE) \
    Fact FactOf(const Record& record) {         \
        Fact fact = Fact::Object();             \
        TABLE(HOSTCAPS_CLASSIC_MEMBER)          \
        return fact;                            \
    }
HOSTCAPS_CLASSIC_FACT_OF(CPUState, HOSTCAPS_CPUSTATE_FIELDS)
HOSTCAPS_CLASSIC_FACT_OF(PowerState, HOSTCAPS_POWERSTATE_FIELDS)
HOSTCAPS_CLASSIC_FACT_OF(RenderCap, HOSTCAPS_RENDERCAP_FIELDS)
#undef HOSTCAPS_CLASSIC_FACT_OF
#undef HOSTCAPS_CLASSIC_MEMBER

Fact FieldNames() {
    Fact names = Fact::Object();
// The variadic tail swallows the remaining columns, so one macro serves rows of different shapes.
#define HOSTCAPS_FIELD_NAME(key, ...) keys.Append(Fact::Text(#key));
#define HOSTCAPS_TABLE_NAMES(Record, Type, TABLE) \
    {                                             \
        Fact keys = Fact::List();                 \
        TABLE(HOSTCAPS_FIELD_NAME)                \
        names.Add(#Record, std::move(keys));      \
    }
    HOSTCAPS_FIELD_TABLES(HOSTCAPS_TABLE_NAMES)
    HOSTCAPS_FIELD_VIEWS(HOSTCAPS_TABLE_NAMES)
#undef HOSTCAPS_TABLE_NAMES
#undef HOSTCAPS_FIELD_NAME
    return names;
}

}  // namespace hostcaps::report
