#include "binding/processor_entries.h"

#include <new>
#include <string>
#include <vector>

#include "binding/capabilities.h"
#include "binding/method_table.h"
#include "binding/python_values.h"
#include "core/cpu/processor_facts.h"

namespace hostcaps::binding {

namespace {

// Builds a dict of (key, new reference) pairs; a null value or a failed
// insertion drops the dict and leaves the exception set.
class DictBuilder {
public:
    DictBuilder() : dict_(PyDict_New()) {}
    ~DictBuilder() { Py_XDECREF(dict_); }
    DictBuilder(const DictBuilder&) = delete;
    DictBuilder& operator=(const DictBuilder&) = delete;

    void Set(const char* key, PyObject* value) {
        if (!dict_) {
            Py_XDECREF(value);
            return;
        }
        if (!value || PyDict_SetItemString(dict_, key, value) != 0) {
            Py_CLEAR(dict_);
        }
        Py_XDECREF(value);
    }
    PyObject* Release() {
        PyObject* d = dict_;
        dict_ = nullptr;
        return d;
    }

private:
    PyObject* dict_;
};

PyObject* Int(long long value) { return PyLong_FromLongLong(value); }

// make(*value), or None.
template <typename T, typename F>
PyObject* OrNone(const std::optional<T>& value, F make) {
    if (!value) Py_RETURN_NONE;
    return make(*value);
}

PyObject* CpuNumbers(const std::vector<std::int32_t>& cpus) {
    return TupleOfEach(cpus, [](std::int32_t n) { return Int(n); });
}

PyObject* CoreTypeDict(const cpu::CoreType& t) {
    DictBuilder d;
    d.Set("kind", PyUnicode_FromString(cpu::CoreKindName(t.kind)));
    d.Set("cores", Int(t.cores));
    d.Set("threads", Int(t.threads));
    d.Set("cpus", CpuNumbers(t.cpus));
    d.Set("microarchitecture", OrNone(t.microarchitecture, Text));
    return d.Release();
}

PyObject* CacheDict(const cpu::Cache& c) {
    DictBuilder d;
    d.Set("level", Int(c.level));
    d.Set("kind", PyUnicode_FromString(cpu::CacheKindName(c.kind)));
    d.Set("size", PyLong_FromUnsignedLongLong(c.size));
    d.Set("line_size", Int(c.lineSize));
    d.Set("ways", Int(c.ways));
    d.Set("shared_by", Int(c.sharedBy));
    d.Set("instances", Int(c.instances));
    return d.Release();
}

PyObject* ProcessorDict(const cpu::Processor& p) {
    DictBuilder d;
    d.Set("vendor", OrNone(p.vendor, Text));
    d.Set("name", Text(p.name));
    d.Set("family", Int(p.family));
    d.Set("model", Int(p.model));
    d.Set("stepping", Int(p.stepping));
    d.Set("microarchitecture", OrNone(p.microarchitecture, Text));
    d.Set("x86_64_level", OrNone(p.x86_64Level, Int));
    d.Set("features", TupleOfEach(p.features, Text));
    d.Set("packages", Int(p.packages));
    d.Set("cores", Int(p.cores));
    d.Set("threads", Int(p.threads));
    d.Set("core_types", TupleOfEach(p.coreTypes, CoreTypeDict));
    d.Set("caches", TupleOfEach(p.caches, CacheDict));
    return d.Release();
}

PyObject* UsableCpusDict(const cpu::UsableCpus& u) {
    DictBuilder d;
    d.Set("count", Int(u.count));
    d.Set("online", Int(u.online));
    d.Set("affinity", Int(u.affinity));
    d.Set("cpuset", OrNone(u.cpuset, CpuNumbers));
    d.Set("quota", OrNone(u.quota, PyFloat_FromDouble));
    d.Set("limited_by", PyUnicode_FromString(cpu::CpuLimitName(u.limitedBy)));
    return d.Release();
}

}  // namespace

HOSTCAPS_ENTRY(_processor_facts) {
    (void)self;
    int requestAmx = 0;
    if (!PyArg_ParseTuple(args, "|p:_processor_facts", &requestAmx)) return nullptr;
    try {
        return ProcessorDict(cpu::ReadProcessor(requestAmx != 0));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "_processor_facts: the processor facts could not be read");
        return nullptr;
    }
}

HOSTCAPS_ENTRY(_usable_cpus_facts) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":_usable_cpus_facts")) return nullptr;
    try {
        return UsableCpusDict(cpu::ReadUsableCpus());
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "_usable_cpus_facts: the usable processors could not be read");
        return nullptr;
    }
}

// clang-format off
PyMethodDef g_processorMethods[] = {
    HOSTCAPS_METHOD(_processor_facts)
    HOSTCAPS_METHOD(_usable_cpus_facts)
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

}  // namespace hostcaps::binding
