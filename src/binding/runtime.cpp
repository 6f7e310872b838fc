/*
 * Turns record addresses into the pointer objects Python code holds, and turns those objects back
 * into checked addresses. On the way out an address is encoded as text with its type's name and,
 * if the type has a shadow class, wrapped in an instance of it. On the way back the text is found,
 * decoded and compared with the expected type, and for records the address is then looked up among
 * the live ones. InitTypes has to run first, since the type pointers are null until then.
 */
#include "binding/runtime.h"

#include <string>
#include <string_view>

#include "binding/pointer_codec.h"

namespace hostcaps::binding {

namespace {

// The order matters: InitTypes fills the members of Types by position from these entries.
TypeDescriptor g_descriptors[] = {
    {"_p_CPUUsage", "CPUUsage *", nullptr, {"_p_CPUUsage"}},
    {"_p_CPUState", "CPUState *", nullptr, {"_p_CPUState"}},
    {"_p_char", "char *", nullptr, {"_p_char"}},
    {"_p_PowerState", "PowerState *", nullptr, {"_p_PowerState"}},
    {"_p_WCHAR", "WCHAR *", nullptr, {"_p_WCHAR"}},
    {"_p_RenderCap", "RenderCap *", nullptr, {"_p_RenderCap"}},
};

bool g_typesBuilt = false;
Types g_types{};
PyObject* g_thisName = nullptr;  // "this", made at the first lookup and kept

// The view is appended by length because it need not end in a zero.
void SetTypeError(std::string_view got, const std::string& expected) {
    std::string message = "Type error. Got ";
    message.append(got.data(), got.size());
    message += ", expected ";
    message += expected;
    PyErr_SetString(PyExc_TypeError, message.c_str());
}

// The UTF-8 text of a str. Text that is not valid UTF-8 (lone surrogates)
// still yields bytes, so that messages can quote it; storage keeps them.
bool TextOf(PyObject* str, std::string_view* text, PyObject** keep) {
    // On this path the bytes belong to str itself, so text is valid only as long as str is, and
    // keep is left alone.
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size)) {
        *text = std::string_view(utf8, static_cast<std::size_t>(size));
        return true;
    }
    PyErr_Clear();
    // A lone surrogate is encoded as three bytes, for example U+D800 as ED A0 80. The view then
    // points into the bytes object, which the caller must release through keep after its last use
    // of text.
    PyObject* bytes = PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass");
    if (!bytes) return false;
    char* data = nullptr;
    if (PyBytes_AsStringAndSize(bytes, &data, &size) != 0) {
        Py_DECREF(bytes);
        return false;
    }
    *keep = bytes;
    *text = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

}  // namespace

TypeRegistry& PointerTypeRegistry() {
    static TypeRegistry registry;
    return registry;
}

const Types& PointerTypes() { return g_types; }

void InitTypes() {
    if (g_typesBuilt) return;
    TypeDescriptor* registered[6];
    for (int i = 0; i < 6; ++i) registered[i] = PointerTypeRegistry().RegisterType(&g_descriptors[i]);
    g_types = Types{registered[0], registered[1], registered[2], registered[3], registered[4], registered[5]};
    g_typesBuilt = true;
}

// Each of these four functions makes its set at the first call and returns the same one
// afterwards, so adding and checking see the same records.
LiveRecords& CPUUsageRecords() {
    static LiveRecords r;
    return r;
}
LiveRecords& CPUStateRecords() {
    static LiveRecords r;
    return r;
}
LiveRecords& PowerStateRecords() {
    static LiveRecords r;
    return r;
}
LiveRecords& RenderCapRecords() {
    static LiveRecords r;
    return r;
}

PyObject* NewPointerObject(void* address, TypeDescriptor* type, bool owned) {
    if (!address) Py_RETURN_NONE;
    char buffer[kPointerTextCapacity];
    const std::size_t length = EncodePointer(address, type->name, buffer, sizeof buffer);
    PyObject* text = PyUnicode_FromStringAndSize(buffer, static_cast<Py_ssize_t>(length));
    if (!text) return nullptr;
    auto* shadow = static_cast<PyObject*>(type->shadowClass);
    // Without a shadow class the result is the bare text, which carries no ownership mark even
    // when owned is true.
    if (!shadow) return text;
    PyObject* instance = PyObject_CallFunctionObjArgs(shadow, text, nullptr);
    if (!instance) {
        // A shadow class that fails: hand out the plain pointer object.
        PyErr_Clear();
        return text;
    }
    Py_DECREF(text);
    // The mark is set after construction, so the shadow class's constructor is given only the
    // text.
    if (owned) {
        PyObject* one = PyLong_FromLong(1);
        if (!one || PyObject_SetAttrString(instance, "thisown", one) != 0) PyErr_Clear();
        Py_XDECREF(one);
    }
    return instance;
}

namespace {

// ConvertPointer; on success with an address, quoted receives the text.
int Convert(PyObject* object, void** address, TypeDescriptor* type, std::string* quoted) {
    *address = nullptr;
    if (object == Py_None) return 0;
    // str is borrowed: it is either the argument itself or the attribute held in owned.
    PyObject* str = object;
    PyObject* owned = nullptr;
    if (!PyUnicode_Check(object)) {
        if (!g_thisName) {
            g_thisName = PyUnicode_InternFromString("this");
            if (!g_thisName) return -1;
        }
        owned = PyObject_GetAttr(object, g_thisName);
        if (!owned || !PyUnicode_Check(owned)) {
            Py_XDECREF(owned);
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "Expected a pointer");
            return -1;
        }
        str = owned;
    }
    std::string_view text;
    PyObject* keep = nullptr;
    // Failure is the default; only a null pointer or an address of a matching type changes it to
    // 0.
    int result = -1;
    if (TextOf(str, &text, &keep)) {
        void* decoded = nullptr;
        std::string_view rest;
        switch (DecodePointer(text, &decoded, &rest)) {
            case DecodeResult::Null:
                result = 0;
                break;
            case DecodeResult::NoPrefix:
            case DecodeResult::Short:
                // The text could not be split into address and type, so the message quotes all of
                // it; a type mismatch below quotes only the type part.
                SetTypeError(text, type->name);
                break;
            case DecodeResult::Address:
                if (CheckType(rest, type)) {
                    *address = decoded;
                    if (quoted) quoted->assign(text.data(), text.size());
                    result = 0;
                } else {
                    SetTypeError(rest, type->name);
                }
                break;
        }
    }
    // These are released last because text and rest may point into them.
    Py_XDECREF(keep);
    Py_XDECREF(owned);
    return result;
}

}  // namespace

int ConvertPointer(PyObject* object, void** address, TypeDescriptor* type) {
    return Convert(object, address, type, nullptr);
}

int ConvertRecord(PyObject* object, void** address, TypeDescriptor* type, LiveRecords& live, RecordUse use) {
    if (Convert(object, address, type, nullptr) != 0) return -1;
    // None and null pointer texts pass without a lookup, so callers must handle a null record.
    if (!*address) return 0;
    // Deleting needs a record the module allocated; being live is not enough, as the process-wide
    // record is live without being allocated.
    const bool ok = use == RecordUse::Delete ? live.IsAllocated(*address) : live.IsLive(*address);
    if (ok) return 0;
    // Refused: convert once more, this time keeping the text to quote it.
    std::string text;
    void* again = nullptr;
    Convert(object, &again, type, &text);
    std::string message;
    if (use == RecordUse::Delete && live.IsProcessWide(*address)) {
        message = "Cannot delete ";
        message += text;
        message += ": it is the process-wide snapshot record";
    } else {
        message = "Stale or foreign pointer. Got ";
        message += text;
        message += ", expected a live ";
        message += type->name;
    }
    *address = nullptr;
    // The address is null again by now, so a refused one does not reach the caller. This call also
    // replaces an exception left by the second conversion.
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return -1;
}

}  // namespace hostcaps::binding
