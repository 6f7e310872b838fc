#include "binding/pointer_objects.h"

#include <string>
#include <string_view>

#include "binding/pointers/pointer_codec.h"
#include "binding/record_types.h"

namespace hostcaps::binding {

namespace {

PyObject* g_thisName = nullptr;  // "this", made at the first lookup and kept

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
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size)) {
        *text = std::string_view(utf8, static_cast<std::size_t>(size));
        return true;
    }
    PyErr_Clear();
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

void ForgetPointerObjectNames() { Py_CLEAR(g_thisName); }

PyObject* NewPointerObject(void* address, TypeDescriptor* type, bool owned) {
    if (!address) Py_RETURN_NONE;
    char buffer[kPointerTextCapacity];
    const std::size_t length = EncodePointer(address, type->name, buffer, sizeof buffer);
    PyObject* text = PyUnicode_FromStringAndSize(buffer, static_cast<Py_ssize_t>(length));
    if (!text) return nullptr;
    auto* shadow = static_cast<PyObject*>(type->shadowClass);
    if (!shadow) return text;
    // Held for the call: its code may register another class in its place.
    Py_INCREF(shadow);
    PyObject* instance = PyObject_CallFunctionObjArgs(shadow, text, nullptr);
    Py_DECREF(shadow);
    if (!instance) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) {
            Py_DECREF(text);
            return nullptr;
        }
        // A shadow class that fails: hand out the plain pointer object.
        PyErr_Clear();
        return text;
    }
    Py_DECREF(text);
    if (owned) {
        PyObject* one = PyLong_FromLong(1);
        if (!one || PyObject_SetAttrString(instance, "thisown", one) != 0) PyErr_Clear();
        Py_XDECREF(one);
    }
    return instance;
}

namespace {

// The text of a pointer object, read once per conversion: the text that is
// checked is the text that is quoted in a refusal, and the object's "this"
// (which may run Python code) is not read again.
class PointerText {
public:
    PointerText() = default;
    PointerText(const PointerText&) = delete;
    PointerText& operator=(const PointerText&) = delete;
    ~PointerText() {
        Py_XDECREF(keep_);
        Py_XDECREF(this_);
    }

    // 0 with the text read (for a str or an object whose "this" is one), -1
    // with an exception set. Exceptions that are not errors (those not derived
    // from Exception: KeyboardInterrupt, SystemExit, ...) raised while "this"
    // is read pass through; any other failure is "Expected a pointer".
    int Read(PyObject* object) {
        PyObject* str = object;
        if (!PyUnicode_Check(object)) {
            if (!g_thisName) {
                g_thisName = PyUnicode_InternFromString("this");
                if (!g_thisName) return -1;
            }
            this_ = PyObject_GetAttr(object, g_thisName);
            if (!this_ && !PyErr_ExceptionMatches(PyExc_Exception)) return -1;
            if (!this_ || !PyUnicode_Check(this_)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "Expected a pointer");
                return -1;
            }
            str = this_;
        }
        return TextOf(str, &text_, &keep_) ? 0 : -1;
    }

    std::string_view Text() const { return text_; }

private:
    PyObject* this_ = nullptr;
    PyObject* keep_ = nullptr;
    std::string_view text_;
};

// Decodes a pointer text of the type: 0 with the address (null for "NULL"
// and for zero digits), -1 with TypeError set.
int DecodeText(std::string_view text, void** address, TypeDescriptor* type) {
    void* decoded = nullptr;
    std::string_view rest;
    switch (DecodePointer(text, &decoded, &rest)) {
        case DecodeResult::Null:
            *address = nullptr;
            return 0;
        case DecodeResult::NoPrefix:
        case DecodeResult::Short:
        case DecodeResult::BadDigit:
            SetTypeError(text, type->name);
            return -1;
        case DecodeResult::Address:
            if (!CheckType(rest, type)) {
                SetTypeError(rest, type->name);
                return -1;
            }
            *address = decoded;
            return 0;
    }
    return -1;
}

// ConvertPointer, with the text kept in text for the caller.
int Convert(PyObject* object, void** address, TypeDescriptor* type, PointerText& text) {
    *address = nullptr;
    if (object == Py_None) return 0;
    if (text.Read(object) != 0) return -1;
    return DecodeText(text.Text(), address, type);
}

}  // namespace

int ConvertPointer(PyObject* object, void** address, TypeDescriptor* type) {
    PointerText text;
    return Convert(object, address, type, text);
}

int ConvertRecord(PyObject* object, void** address, TypeDescriptor* type, LiveRecords& live, RecordUse use) {
    PointerText text;
    if (Convert(object, address, type, text) != 0) return -1;
    if (!*address) return 0;
    const bool ok = use == RecordUse::Delete ? live.IsAllocated(*address) : live.IsLive(*address);
    if (ok) return 0;
    std::string message;
    if (use == RecordUse::Delete && live.IsProcessWide(*address)) {
        message = "Cannot delete ";
        message.append(text.Text().data(), text.Text().size());
        message += ": it is the process-wide snapshot record";
    } else {
        message = "Stale or foreign pointer. Got ";
        message.append(text.Text().data(), text.Text().size());
        message += ", expected a live ";
        message += type->name;
    }
    *address = nullptr;
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return -1;
}

bool IsPointerTextOfRegisteredType(std::string_view text) {
    void* decoded = nullptr;
    std::string_view rest;
    const DecodeResult result = DecodePointer(text, &decoded, &rest);
    if (result == DecodeResult::Address) return PointerTypeRegistry().Find(rest) != nullptr;
    if (result != DecodeResult::BadDigit) return false;
    // The digits are refused; the tail still says what the text claims to be.
    return PointerTypeRegistry().Find(text.substr(1 + kPointerDigits)) != nullptr;
}

}  // namespace hostcaps::binding
