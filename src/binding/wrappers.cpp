// The record entries: field accessors, constructors, destructors and shadow
// class registration.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "binding/entries.h"
#include "binding/runtime.h"
#include "core/records.h"

namespace hostcaps::binding {

namespace {

// Ties a record type to its descriptor and live table, so that the templates below are written
// once. The primary template has no body: using them with a record type that lacks a
// specialization fails to compile.
template <typename Record>
struct RecordTraits;

template <>
struct RecordTraits<RenderCap> {
    static TypeDescriptor* Type() { return PointerTypes().RenderCap; }
    static LiveRecords& Live() { return RenderCapRecords(); }
};
template <>
struct RecordTraits<PowerState> {
    static TypeDescriptor* Type() { return PointerTypes().PowerState; }
    static LiveRecords& Live() { return PowerStateRecords(); }
};
template <>
struct RecordTraits<CPUState> {
    static TypeDescriptor* Type() { return PointerTypes().CPUState; }
    static LiveRecords& Live() { return CPUStateRecords(); }
};

// Converts the record argument of an entry, checked against the type's own descriptor and live
// table. A return of 0 does not mean there is a record: for None or "NULL" *record is null, and
// callers must test it before use. On a nonzero return they return nullptr at once, leaving the
// exception set.
template <typename Record>
int ConvertArgument(PyObject* object, Record** record, RecordUse use = RecordUse::Access) {
    void* address = nullptr;
    const int rc = ConvertRecord(object, &address, RecordTraits<Record>::Type(), RecordTraits<Record>::Live(), use);
    *record = static_cast<Record*>(address);
    return rc;
}

// "OO:" setters: the value goes through the integer protocol after the
// record argument, and must fit the 32-bit field.
bool IntegerValue(PyObject* value, std::int32_t* out) {
    // -1 is both a valid value and the error sign, so only a pending exception tells them apart.
    const long v = PyLong_AsLong(value);
    if (v == -1 && PyErr_Occurred()) return false;
    // Matters where long has 64 bits: 2147483648 passes PyLong_AsLong there and is refused here.
    // Where long has 32 bits, PyLong_AsLong has already raised the OverflowError.
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return false;
    }
    *out = static_cast<std::int32_t>(v);
    return true;
}

// The field is a template argument, so each setter is its own instance and needs no offset or name
// lookup at run time. The record is converted before the value: when both are bad, the caller sees
// the record's error.
template <typename Record, std::int32_t Record::*Field>
PyObject* SetIntegerObject(PyObject* args, const char* format) {
    PyObject *recordArg = nullptr, *valueArg = nullptr;
    if (!PyArg_ParseTuple(args, format, &recordArg, &valueArg)) return nullptr;
    Record* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    std::int32_t value = 0;
    if (!IntegerValue(valueArg, &value)) return nullptr;
    // With a null record the value has still been checked, so a bad integer raises even when there
    // is nothing to store it in.
    if (record) record->*Field = value;
    Py_RETURN_NONE;
}

// The counterpart for "Oi:" formats. Here PyArg_ParseTuple itself converts and range-checks the
// integer, so a bad value is reported before the record argument is looked at, the reverse of
// SetIntegerObject.
template <typename Record, std::int32_t Record::*Field>
PyObject* SetIntegerParsed(PyObject* args, const char* format) {
    PyObject* recordArg = nullptr;
    int value = 0;
    if (!PyArg_ParseTuple(args, format, &recordArg, &value)) return nullptr;
    Record* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    if (record) record->*Field = value;
    Py_RETURN_NONE;
}

// Every getter: parse, convert, read. Given None or "NULL" a getter returns
// None: there is no record to read.
template <typename Record, typename Read>
PyObject* GetField(PyObject* args, const char* format, Read read) {
    PyObject* recordArg = nullptr;
    if (!PyArg_ParseTuple(args, format, &recordArg)) return nullptr;
    Record* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    if (!record) Py_RETURN_NONE;
    // The reader gets a reference, never null, and its result is returned as it is: it must be a
    // new reference, or null with an exception set.
    return read(*record);
}

// The lambda captures nothing, because Field is a template argument and not a run-time value.
template <typename Record, std::int32_t Record::*Field>
PyObject* GetInteger(PyObject* args, const char* format) {
    return GetField<Record>(args, format, [](const Record& r) { return PyLong_FromLong(r.*Field); });
}

// Makes a record with all its bytes zero, so a getter called before any setter reads 0 or an empty
// name. The memory comes from calloc and must go back through std::free, as DeleteRecord does; it
// must not be mixed with new and delete, which the CPUUsage entries use.
template <typename Record>
PyObject* NewRecord(PyObject* args, const char* format) {
    if (!PyArg_ParseTuple(args, format)) return nullptr;
    auto* record = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (!record) return PyErr_NoMemory();
    // The record is in the live table before Python can see its pointer object. When the object
    // cannot be made, the entry is taken out again and the memory freed, so neither outlives the
    // failed call.
    RecordTraits<Record>::Live().Add(record);
    PyObject* result = NewPointerObject(record, RecordTraits<Record>::Type(), true);
    if (!result) {
        RecordTraits<Record>::Live().Remove(record);
        std::free(record);
    }
    return result;
}

// Frees a record made by NewRecord. RecordUse::Delete sets this conversion apart from that of the
// accessors, which use the default, Access.
template <typename Record>
PyObject* DeleteRecord(PyObject* args, const char* format) {
    PyObject* recordArg = nullptr;
    if (!PyArg_ParseTuple(args, format, &recordArg)) return nullptr;
    Record* record = nullptr;
    if (ConvertArgument(recordArg, &record, RecordUse::Delete) != 0) return nullptr;
    // Null is accepted and ignored, as free(NULL) is in C. Removal comes first so that the table
    // never lists freed memory, whose address calloc may hand out again.
    if (record) {
        RecordTraits<Record>::Live().Remove(record);
        std::free(record);
    }
    Py_RETURN_NONE;
}

// Shared by the swigregister entries. The "O" format lends a reference without adding one, so the
// descriptor's pointer would dangle once the caller dropped the class; the added reference
// prevents that.
PyObject* RegisterShadow(PyObject* args, TypeDescriptor* type) {
    PyObject* shadowClass = nullptr;
    if (!PyArg_ParseTuple(args, "O", &shadowClass)) return nullptr;
    Registry().SetShadowClass(type, shadowClass);
    Py_INCREF(shadowClass);  // kept for the rest of the process
    Py_RETURN_NONE;
}

}  // namespace

// Defines the setter and getter of one 32-bit field, the value going through IntegerValue. The
// names are pasted and stringized from the arguments: (RenderCap, vramSize) gives
// RenderCap_vramSize_set with the format "OO:RenderCap_vramSize_set", and argument errors then
// name the entry called.
#define HOSTCAPS_INT_OO_FIELD(Record, field)                                                    \
    HOSTCAPS_ENTRY(Record##_##field##_set) {                                                    \
        (void)self;                                                                             \
        return SetIntegerObject<Record, &Record::field>(args, "OO:" #Record "_" #field "_set"); \
    }                                                                                           \
    HOSTCAPS_ENTRY(Record##_##field##_get) {                                                    \
        (void)self;                                                                             \
        return GetInteger<Record, &Record::field>(args, "O:" #Record "_" #field "_get");        \
    }

// Same pair of entries, except that the setter lets "Oi:" parse the integer. Which macro a field
// uses decides which of two bad arguments is reported first.
#define HOSTCAPS_INT_OI_FIELD(Record, field)                                                    \
    HOSTCAPS_ENTRY(Record##_##field##_set) {                                                    \
        (void)self;                                                                             \
        return SetIntegerParsed<Record, &Record::field>(args, "Oi:" #Record "_" #field "_set"); \
    }                                                                                           \
    HOSTCAPS_ENTRY(Record##_##field##_get) {                                                    \
        (void)self;                                                                             \
        return GetInteger<Record, &Record::field>(args, "O:" #Record "_" #field "_get");        \
    }

// Defines the new_, delete_ and swigregister entries of a plain record. It needs a RecordTraits
// specialization and a type that is valid when zero-filled and freed without a destructor;
// CPUUsage is constructed with an argument and so has entries of its own.
#define HOSTCAPS_RECORD_LIFECYCLE(Record)                          \
    HOSTCAPS_ENTRY(new_##Record) {                                 \
        (void)self;                                                \
        return NewRecord<Record>(args, ":new_" #Record);           \
    }                                                              \
    HOSTCAPS_ENTRY(delete_##Record) {                              \
        (void)self;                                                \
        return DeleteRecord<Record>(args, "O:delete_" #Record);    \
    }                                                              \
    HOSTCAPS_ENTRY(Record##_swigregister) {                        \
        (void)self;                                                \
        return RegisterShadow(args, RecordTraits<Record>::Type()); \
    }

HOSTCAPS_INT_OO_FIELD(RenderCap, vramSize)
HOSTCAPS_INT_OO_FIELD(RenderCap, totalMemory)
HOSTCAPS_INT_OO_FIELD(RenderCap, freeMemory)
HOSTCAPS_INT_OO_FIELD(RenderCap, screenWidth)
HOSTCAPS_INT_OO_FIELD(RenderCap, screenHeight)
HOSTCAPS_INT_OO_FIELD(RenderCap, colorDepth)
HOSTCAPS_RECORD_LIFECYCLE(RenderCap)

HOSTCAPS_ENTRY(PowerState_useAC_set) {
    (void)self;
    // Written out instead of using the field macro because the value is reduced to a flag before
    // it is stored: 5 and -1 both become 1, and 0 stays 0.
    PyObject *recordArg = nullptr, *valueArg = nullptr;
    if (!PyArg_ParseTuple(args, "OO:PowerState_useAC_set", &recordArg, &valueArg)) return nullptr;
    PowerState* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    std::int32_t value = 0;
    if (!IntegerValue(valueArg, &value)) return nullptr;
    if (record) record->useAC = value != 0 ? 1 : 0;
    Py_RETURN_NONE;
}

HOSTCAPS_ENTRY(PowerState_useAC_get) {
    (void)self;
    return GetField<PowerState>(args, "O:PowerState_useAC_get",
                                [](const PowerState& r) { return PyLong_FromLong(r.useAC); });
}

HOSTCAPS_ENTRY(PowerState_BatteryLifePercent_set) {
    (void)self;
    PyObject* recordArg = nullptr;
    // The value is narrowed to a C float while parsing, and the getter widens what was stored.
    // Setting 0.1 therefore reads back as about 0.100000001, so compare with a tolerance.
    float value = 0;
    if (!PyArg_ParseTuple(args, "Of:PowerState_BatteryLifePercent_set", &recordArg, &value)) return nullptr;
    PowerState* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    if (record) record->BatteryLifePercent = value;
    Py_RETURN_NONE;
}

HOSTCAPS_ENTRY(PowerState_BatteryLifePercent_get) {
    (void)self;
    return GetField<PowerState>(args, "O:PowerState_BatteryLifePercent_get", [](const PowerState& r) {
        return PyFloat_FromDouble(static_cast<double>(r.BatteryLifePercent));
    });
}

HOSTCAPS_INT_OO_FIELD(PowerState, BatteryLifeTime)
HOSTCAPS_INT_OO_FIELD(PowerState, BatteryFullLifeTime)
HOSTCAPS_RECORD_LIFECYCLE(PowerState)

HOSTCAPS_ENTRY(CPUState_name_set) {
    (void)self;
    PyObject* recordArg = nullptr;
    const char* text = nullptr;
    // "s" lends the UTF-8 bytes held by the str object, which the argument tuple keeps alive
    // during the call. A str with an embedded null character is refused with ValueError.
    if (!PyArg_ParseTuple(args, "Os:CPUState_name_set", &recordArg, &text)) return nullptr;
    CPUState* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    // Bounded copy: a shorter text is zero-padded, a text of 512 bytes or
    // more fills the field without a terminating zero.
    if (record) {
        // For "abc" the length is 3: three bytes are copied and the other 509 cleared, so nothing
        // of a longer earlier name remains. At 512 the memset clears nothing. The cut is by bytes
        // and may split a UTF-8 character, whose leftover bytes the getter shows as escapes.
        const std::size_t length = strnlen(text, sizeof record->name);
        std::memcpy(record->name, text, length);
        std::memset(record->name + length, 0, sizeof record->name - length);
    }
    Py_RETURN_NONE;
}

HOSTCAPS_ENTRY(CPUState_name_get) {
    (void)self;
    return GetField<CPUState>(args, "O:CPUState_name_get", [](const CPUState& r) {
        // Processor text comes as it is: bytes that are not UTF-8 come back
        // as \xNN escapes instead of failing.
        const std::size_t length = strnlen(r.name, sizeof r.name);
        // The length stops at the first zero or at the end of the field, so a full field without a
        // terminator is read no further than its own bytes.
        return PyUnicode_DecodeUTF8(r.name, static_cast<Py_ssize_t>(length), "backslashreplace");
    });
}

// These fields keep the integer exactly as given: a flag set to 5 reads back as 5, unlike
// PowerState's useAC.
HOSTCAPS_INT_OI_FIELD(CPUState, clock)
HOSTCAPS_INT_OI_FIELD(CPUState, bCapability)
HOSTCAPS_INT_OI_FIELD(CPUState, bMMX_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bSSE_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bSSE2_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bPNI_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bSSEMMXExt_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, b3DNow_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bExt3DNow_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bHT_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bDAZ_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bRDTSC_Supported)
HOSTCAPS_INT_OI_FIELD(CPUState, bCMOV_Supported)
HOSTCAPS_RECORD_LIFECYCLE(CPUState)

HOSTCAPS_ENTRY(CPUUsage_swigregister) {
    (void)self;
    // CPUUsage has no RecordTraits specialization, so its descriptor is passed directly.
    return RegisterShadow(args, PointerTypes().CPUUsage);
}

}  // namespace hostcaps::binding
