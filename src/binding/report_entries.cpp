// The report (core/report/report.h): report(prog) runs its queries and
// gives its JSON (prog None) or its text report naming prog; report_text(facts,
// prog) writes the text report of a facts dict; report_metrics(facts) the
// metrics of a facts dict, or with None of the report's queries run now;
// fields() gives every field table's keys, which the package's dataclasses
// match.
#include "binding/capabilities.h"
#include "binding/python_values.h"
#include "core/report/fields.h"
#include "core/report/report.h"

namespace hostcaps::binding {

namespace {

PyObject* Text(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
}

bool ProgName(PyObject* value, std::string* prog) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
    if (!utf8) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "the command's name is a str");
        return false;
    }
    prog->assign(utf8, static_cast<std::size_t>(size));
    return true;
}

// The report's queries run now; false (with the Python error set) when the
// interrupt check ended them.
bool CollectNow(report::Fact* facts) {
    // The classic records are made with the lock held, as their own entries
    // make them; the rest is read without it.
    const report::ReportParts parts =
        report::CollectReport([](const std::function<void()>& part) { WithoutLock(part); });
    if (parts.displays.status == platform::MonitorStatus::kInterrupted) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return false;
    }
    *facts = report::ReportFact(parts);
    return true;
}

}  // namespace

HOSTCAPS_ENTRY(report) {
    (void)self;
    std::string prog;
    if (args != Py_None && !ProgName(args, &prog)) return nullptr;
    report::Fact facts;
    if (!CollectNow(&facts)) return nullptr;
    return Text(args == Py_None ? report::JsonText(facts) : report::ReportText(facts, prog));
}

HOSTCAPS_ENTRY(report_metrics) {
    (void)self;
    report::Fact facts;
    if (args == Py_None) {
        if (!CollectNow(&facts)) return nullptr;
    } else if (!PyDict_Check(args)) {
        PyErr_SetString(PyExc_TypeError, "report_metrics takes the report's facts (a dict) or None");
        return nullptr;
    } else if (!FromPython(args, &facts)) {
        return nullptr;
    }
    return Text(report::MetricsText(facts));
}

HOSTCAPS_ENTRY(report_text) {
    (void)self;
    PyObject* facts = nullptr;
    PyObject* progName = nullptr;
    if (!PyArg_ParseTuple(args, "O!U:report_text", &PyDict_Type, &facts, &progName)) return nullptr;
    std::string prog;
    report::Fact fact;
    if (!ProgName(progName, &prog) || !FromPython(facts, &fact)) return nullptr;
    return Text(report::ReportText(fact, prog));
}

HOSTCAPS_ENTRY(fields) {
    (void)self;
    (void)args;
    return ToPython(report::FieldNames());
}

}  // namespace hostcaps::binding
