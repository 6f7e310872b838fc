/*
 * Hands Python the power facts as one tuple, with batteries nested as tuples whose item order
 * comes from the field list macro.
 */
#include "binding/power_entries.h"

#include <new>
#include <string>

#include "binding/capabilities.h"
#include "binding/method_table.h"
#include "binding/python_values.h"
#include "core/power/power_facts.h"

namespace hostcaps::binding {

namespace {

#define HOSTCAPS_BATTERY_VALUE(field, Kind) Value(b.field),

PyObject* BatteryTuple(const power::Battery& b) { return TupleOf({HOSTCAPS_BATTERY_FIELDS(HOSTCAPS_BATTERY_VALUE)}); }

#undef HOSTCAPS_BATTERY_VALUE

}  // namespace

PyObject* GetPowerFacts(PyObject* self, PyObject* args) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":GetPowerFacts")) return nullptr;
    try {
        const power::PowerFacts facts = power::ReadPowerFacts();
        return TupleOf({Value(facts.on_mains), TupleOfEach(facts.batteries, BatteryTuple), Value(facts.saver),
                        Value(facts.profile), TupleOfEach(facts.profiles, Text), Value(facts.throttled)});
    } catch (const std::bad_alloc&) {
        // bad_alloc must not unwind into the interpreter's C code, so it becomes MemoryError.
        return PyErr_NoMemory();
    }
}

// The all-null entry ends the table for Python; new methods go before it.
PyMethodDef g_powerMethods[] = {
    HOSTCAPS_METHOD(GetPowerFacts){nullptr, nullptr, 0, nullptr},
};

}  // namespace hostcaps::binding
