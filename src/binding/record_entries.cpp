// The record entries made from the record table: field accessors,
// constructors of the Snapshot records, destructors and shadow class
// registration.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "binding/entries.h"
#include "binding/pointer_objects.h"
#include "binding/record_lifecycle.h"
#include "binding/record_types.h"
#include "binding/shadow_classes.h"
#include "core/records.h"
#include "core/usage/cpu_usage.h"

namespace hostcaps::binding {

namespace {

template <typename Record>
int ConvertArgument(PyObject* object, Record** record, RecordUse use = RecordUse::Access) {
    void* address = nullptr;
    const int rc = ConvertRecord(object, &address, TypeOf<Record>(), LiveOf<Record>(), use);
    *record = static_cast<Record*>(address);
    return rc;
}

// The value of an "OO" setter through the integer protocol; it must fit the
// 32-bit field.
bool IntegerValue(PyObject* value, std::int32_t* out) {
    const long v = PyLong_AsLong(value);
    if (v == -1 && PyErr_Occurred()) return false;
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return false;
    }
    *out = static_cast<std::int32_t>(v);
    return true;
}

// Every setter: parse, convert the value, check the record, store. The
// value is converted before the record is checked: the conversion may run
// Python code (an __index__), which could delete the very record, so the
// check that the record is live comes last, right before the store.
//
// "Oi", "Of", "Os": the argument parser converts the value.
template <typename Record, typename Value, typename Store>
PyObject* SetParsed(PyObject* args, const char* format, Store store) {
    PyObject* recordArg = nullptr;
    Value value{};
    if (!PyArg_ParseTuple(args, format, &recordArg, &value)) return nullptr;
    Record* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    if (record) store(*record, value);
    Py_RETURN_NONE;
}

// "OO": the integer protocol converts the value, which must fit 32 bits.
template <typename Record, typename Store>
PyObject* SetInteger(PyObject* args, const char* format, Store store) {
    PyObject *recordArg = nullptr, *valueArg = nullptr;
    if (!PyArg_ParseTuple(args, format, &recordArg, &valueArg)) return nullptr;
    std::int32_t value = 0;
    if (!IntegerValue(valueArg, &value)) return nullptr;
    Record* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    if (record) store(*record, value);
    Py_RETURN_NONE;
}

// A bounded copy; a shorter text is zero-padded, a text of the field's size
// or more fills the field without a terminating zero.
void StoreText(char (&field)[512], const char* text) {
    const std::size_t length = strnlen(text, sizeof field);
    std::memcpy(field, text, length);
    std::memset(field + length, 0, sizeof field - length);
}

#define HOSTCAPS_SET_Int(Record, field, format) \
    SetParsed<Record, int>(args, format, [](Record& r, int v) { r.field = v; })
#define HOSTCAPS_SET_IntObject(Record, field, format) \
    SetInteger<Record>(args, format, [](Record& r, std::int32_t v) { r.field = v; })
#define HOSTCAPS_SET_Bytes HOSTCAPS_SET_IntObject
// Any integer; stored as 1 when not zero.
#define HOSTCAPS_SET_Flag(Record, field, format) \
    SetInteger<Record>(args, format, [](Record& r, std::int32_t v) { r.field = v != 0 ? 1 : 0; })
#define HOSTCAPS_SET_Single(Record, field, format) \
    SetParsed<Record, float>(args, format, [](Record& r, float v) { r.field = v; })
#define HOSTCAPS_SET_Text(Record, field, format) \
    SetParsed<Record, const char*>(args, format, [](Record& r, const char* v) { StoreText(r.field, v); })

// Every getter: parse, convert, read. Given None or "NULL" a getter returns
// None: there is no record to read.
template <typename Record, typename Read>
PyObject* GetField(PyObject* args, const char* format, Read read) {
    PyObject* recordArg = nullptr;
    if (!PyArg_ParseTuple(args, format, &recordArg)) return nullptr;
    Record* record = nullptr;
    if (ConvertArgument(recordArg, &record) != 0) return nullptr;
    if (!record) Py_RETURN_NONE;
    return read(*record);
}

PyObject* ToPython(std::int32_t value) { return PyLong_FromLong(value); }
PyObject* ToPython(std::uint8_t value) { return PyLong_FromLong(value); }
PyObject* ToPython(float value) { return PyFloat_FromDouble(static_cast<double>(value)); }
// Processor text comes as it is: bytes that are not UTF-8 come back as \xNN
// escapes instead of failing.
// The text is copied out of the record first, so that nothing of the record
// is in use while the interpreter makes the str.
PyObject* ToPython(const char (&text)[512]) {
    char copy[sizeof text];
    const std::size_t length = strnlen(text, sizeof text);
    std::memcpy(copy, text, length);
    return PyUnicode_DecodeUTF8(copy, static_cast<Py_ssize_t>(length), "backslashreplace");
}

template <typename Record, typename Field, Field Record::*Member>
PyObject* GetValue(PyObject* args, const char* format) {
    return GetField<Record>(args, format, [](const Record& r) { return ToPython(r.*Member); });
}

// A new zero-filled record.
template <typename Record>
PyObject* NewRecord(PyObject* args, const char* format) {
    if (!PyArg_ParseTuple(args, format)) return nullptr;
    return NewRecordObject<Record>();
}

template <typename Record>
PyObject* DeleteRecord(PyObject* args, const char* format) {
    PyObject* recordArg = nullptr;
    if (!PyArg_ParseTuple(args, format, &recordArg)) return nullptr;
    Record* record = nullptr;
    if (ConvertArgument(recordArg, &record, RecordUse::Delete) != 0) return nullptr;
    if (record) FreeRecord(record);
    Py_RETURN_NONE;
}

// The class is held by the module object the entry belongs to.
PyObject* RegisterShadow(PyObject* module, PyObject* args, TypeDescriptor* type) {
    PyObject* shadowClass = nullptr;
    if (!PyArg_ParseTuple(args, "O", &shadowClass)) return nullptr;
    if (RegisterShadowClass(module, type, shadowClass) != 0) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

#define HOSTCAPS_FIELD_ACCESSORS(Record, field, Kind, ...)                                                      \
    HOSTCAPS_ENTRY(Record##_##field##_set) {                                                                    \
        (void)self;                                                                                             \
        return HOSTCAPS_SET_##Kind(Record, field, "O" HOSTCAPS_FORMAT_##Kind ":" #Record "_" #field "_set");    \
    }                                                                                                           \
    HOSTCAPS_ENTRY(Record##_##field##_get) {                                                                    \
        (void)self;                                                                                             \
        return GetValue<Record, decltype(Record::field), &Record::field>(args, "O:" #Record "_" #field "_get"); \
    }

// The argument parser's code for the value of each kind's setter.
#define HOSTCAPS_FORMAT_Text "s"
#define HOSTCAPS_FORMAT_Int "i"
#define HOSTCAPS_FORMAT_IntObject "O"
#define HOSTCAPS_FORMAT_Bytes "O"
#define HOSTCAPS_FORMAT_Flag "O"
#define HOSTCAPS_FORMAT_Single "f"

// Every record's delete_ and swigregister; a Snapshot record's field
// accessors and new_ too (an Object record's new_ and methods are its own).
#define HOSTCAPS_RECORD_LIFECYCLE(Record, Kind, Members)                 \
    HOSTCAPS_FOR_KIND(Snapshot, Kind, Members, HOSTCAPS_FIELD_ACCESSORS) \
    HOSTCAPS_IF(                                                         \
        Snapshot, Kind, HOSTCAPS_ENTRY(new_##Record) {                   \
            (void)self;                                                  \
            return NewRecord<Record>(args, ":new_" #Record);             \
        })                                                               \
    HOSTCAPS_ENTRY(delete_##Record) {                                    \
        (void)self;                                                      \
        return DeleteRecord<Record>(args, "O:delete_" #Record);          \
    }                                                                    \
    HOSTCAPS_ENTRY(Record##_swigregister) { return RegisterShadow(self, args, TypeOf<Record>()); }

HOSTCAPS_RECORDS(HOSTCAPS_RECORD_LIFECYCLE)

}  // namespace hostcaps::binding
