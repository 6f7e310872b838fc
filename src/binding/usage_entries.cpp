// The CPUUsage entries of its own: new_CPUUsage, which takes a process
// instance name, and CPUUsage_GetCPUUsage (delete_ and swigregister are made
// from the record table in record_entries.cpp); and process_instance, the
// package's lookup of an instance name (CPUUsage.pid, for_pid, --watch).
#include <optional>
#include <string>
#include <string_view>

#include "binding/entries.h"
#include "binding/pointer_objects.h"
#include "binding/python_values.h"
#include "binding/record_lifecycle.h"
#include "binding/record_types.h"
#include "core/usage/cpu_usage.h"
#include "core/usage/instance_names.h"
#include "platform/process_time.h"

namespace hostcaps::binding {

namespace {

// The name-text records the module has: none. It never hands out a text's
// address, so every non-null "_p_WCHAR" pointer text is foreign.
LiveRecords& NameTextRecords() {
    static LiveRecords none;
    return none;
}

// The name argument of new_CPUUsage: 0 with *name set (empty for None and
// for a null "_p_WCHAR" pointer text: no name), -1 with an exception set. A
// str is the name itself, as UTF-8 with its unpaired surrogates (such as the
// U+DC80..U+DCFF of bytes that are not UTF-8) written as three bytes each, as
// the process-time seam takes names; a str that has the form of a pointer
// text is taken as a pointer and refused.
int ConvertName(PyObject* object, std::optional<std::string>* name) {
    name->reset();
    if (object == Py_None) return 0;
    if (!PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "Expected a process instance name (str) or None");
        return -1;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (!utf8) {
        PyErr_Clear();  // lone surrogates: not a pointer text either way
    } else if (IsPointerTextOfRegisteredType(std::string_view(utf8, static_cast<std::size_t>(size)))) {
        void* address = nullptr;
        if (ConvertRecord(object, &address, PointerTypes().InstanceNameText, NameTextRecords(), RecordUse::Access) != 0)
            return -1;
        return 0;  // a null pointer: no name
    }
    PyObject* bytes = PyUnicode_AsEncodedString(object, "utf-8", "surrogatepass");
    if (!bytes) return -1;
    char* data = nullptr;
    Py_ssize_t length = 0;
    int result = PyBytes_AsStringAndSize(bytes, &data, &length);
    if (result == 0) {
        const std::string_view text(data, static_cast<std::size_t>(length));
        if (text.find('\0') != std::string_view::npos) {
            PyErr_SetString(PyExc_ValueError, "embedded null character");
            result = -1;
        } else {
            name->emplace(text);
        }
    }
    Py_DECREF(bytes);
    return result;
}

// A str as the bytes of the file path or instance name it stands for: UTF-8
// with unpaired surrogates as three bytes each (as ConvertName). False with
// an exception set.
bool TextArgument(PyObject* object, const char* what, std::string* out) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "process_instance(): %s must be a str", what);
        return false;
    }
    PyObject* bytes = PyUnicode_AsEncodedString(object, "utf-8", "surrogatepass");
    if (!bytes) return false;
    char* data = nullptr;
    Py_ssize_t length = 0;
    const bool ok = PyBytes_AsStringAndSize(bytes, &data, &length) == 0;
    if (ok) out->assign(data, static_cast<std::size_t>(length));
    Py_DECREF(bytes);
    if (ok && out->find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return false;
    }
    return ok;
}

}  // namespace

// process_instance(instance, root): (pid, name or None, start time) of the
// process the instance name stands for now as the package looks it up
// (usage::LookUpInstance), or None. root: the tree of the system's process
// files (Linux: /proc), None for the system's own. None where the system
// names its instances itself.
HOSTCAPS_ENTRY(process_instance) {
    (void)self;
    PyObject* instanceArg = nullptr;
    PyObject* rootArg = nullptr;
    if (!PyArg_ParseTuple(args, "OO:process_instance", &instanceArg, &rootArg)) return nullptr;
    std::string instance;
    std::string root;
    if (!TextArgument(instanceArg, "instance", &instance)) return nullptr;
    if (rootArg != Py_None && !TextArgument(rootArg, "root", &root)) return nullptr;
    platform::ProcessEntry entry;
    std::string name;
    bool named = false;
    bool found = false;
    // Read without the interpreter lock: a name may mean reading every
    // process's files.
    WithoutLock([&] {
        std::unique_ptr<platform::ProcessTimes> own;
        platform::ProcessTable* table = nullptr;
        if (rootArg == Py_None) {
            table = platform::Processes().Table();
        } else {
            own = platform::ProcessTimesAt(root);
            table = own ? own->Table() : nullptr;
        }
        found = table && usage::LookUpInstance(*table, instance, &entry, &name, &named);
    });
    if (!found) Py_RETURN_NONE;
    PyObject* shown = Py_None;
    if (named) {
        shown = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
        if (!shown) return nullptr;
    } else {
        Py_INCREF(shown);
    }
    return Py_BuildValue("(iNK)", entry.pid, shown, static_cast<unsigned long long>(entry.startTime));
}

HOSTCAPS_ENTRY(new_CPUUsage) {
    (void)self;
    PyObject* nameArg = nullptr;
    if (!PyArg_ParseTuple(args, "O:new_CPUUsage", &nameArg)) return nullptr;
    std::optional<std::string> name;
    if (ConvertName(nameArg, &name) != 0) return nullptr;
    return NewRecordObject<CPUUsage>(name ? std::optional<std::string_view>(*name) : std::nullopt);
}

HOSTCAPS_ENTRY(CPUUsage_GetCPUUsage) {
    (void)self;
    PyObject* usageArg = nullptr;
    if (!PyArg_ParseTuple(args, "O:CPUUsage_GetCPUUsage", &usageArg)) return nullptr;
    void* usage = nullptr;
    if (ConvertRecord(usageArg, &usage, TypeOf<CPUUsage>(), LiveOf<CPUUsage>(), RecordUse::Access) != 0) return nullptr;
    if (!usage) return PyFloat_FromDouble(-1.0);
    return PyFloat_FromDouble(static_cast<CPUUsage*>(usage)->GetCPUUsage());
}

// usage_read(usage): CPUUsage.read(), the processor time since the previous
// usage_read of that object in processors, or None (usage::CPUUsage::Read).
HOSTCAPS_ENTRY(usage_read) {
    (void)self;
    void* usage = nullptr;
    if (ConvertRecord(args, &usage, TypeOf<CPUUsage>(), LiveOf<CPUUsage>(), RecordUse::Access) != 0) return nullptr;
    if (!usage) Py_RETURN_NONE;
    const std::optional<double> value = static_cast<CPUUsage*>(usage)->Read();
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

}  // namespace hostcaps::binding
