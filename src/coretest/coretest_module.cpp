// norla_sdk._coretest: small functions that exercise the native function type
// from Python (binding, conversions, result checks); used by the test suite.
#include "core/module.hpp"
#include "core/test_probes.hpp"

#include <cstddef>
#include <cstring>

namespace norla::coretest {
namespace {

PyObject* all_arguments(const norla::Call& call) {
    const std::size_t count = call.count;
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        Py_INCREF(call.arg(i));
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), call.arg(i));
    }
    return tuple;
}

PyObject* first_argument(const norla::Call& call) {
    Py_INCREF(call.arg(0));
    return call.arg(0);
}

const Param kBindParams[] = {
    {"a"}, {"b"}, {"c"}, {"d"},
    {"e", ParamKind::KeywordOnly}, {"f", ParamKind::KeywordOnly},
    {"g", ParamKind::KeywordOnly}, {"h", ParamKind::KeywordOnly},
};
const FunctionSpec kBindProbe{"bind_probe", "bind_probe", "Returns its arguments as a tuple.", kBindParams, all_arguments};

const Param kConvertParams[] = {
    {"count", ParamKind::PositionalOrKeyword, "int", Conversion::Int},
    {"limit", ParamKind::PositionalOrKeyword, "float | None", Conversion::OptionalFloat},
    {"flag", ParamKind::PositionalOrKeyword, "bool", Conversion::Bool},
    {"name", ParamKind::KeywordOnly, "str", Conversion::ExactStr},
    {"hint", ParamKind::KeywordOnly, "Optional[str]", Conversion::OptionalStr},
    {"config", ParamKind::KeywordOnly, "dict", Conversion::ExactDict},
};
const FunctionSpec kConvertProbe{"convert_probe", "convert_probe", nullptr, kConvertParams, all_arguments,
                                 "tuple"};

const Param kResultParams[] = {{"value", ParamKind::PositionalOrKeyword, "Any"}};
const FunctionSpec kResultProbe{"result_probe", "result_probe", nullptr, kResultParams, first_argument, "str",
                                ResultCheck::StrOrNone};

// A new function object declared as result_probe, for tests that change
// one's attributes without touching the module's own.
PyObject* new_result_probe(const norla::Call& call) {
    static Name name_key("__name__");
    if (!name_key.get()) return nullptr;
    PyObject* module_name = PyDict_GetItemWithError(call.globals(), name_key.get());
    if (!module_name) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "the probe module has no __name__");
        return nullptr;
    }
    return norla::make_function_in(kResultProbe, module_name, call.globals()).release();
}
const FunctionSpec kNewResultProbe{"new_result_probe", "new_result_probe",
                                   "A new function declared as result_probe.", new_result_probe};

// The core's events, counted from this module's import on.
struct Counter {
    const char* name;
    unsigned long long value;
};
constexpr std::size_t kCounters = 64;
Counter counters[kCounters] = {};  // the GIL serialises the updates

void count_event(const char* name) {
    for (Counter& counter : counters) {
        if (!counter.name) counter.name = name;
        if (std::strcmp(counter.name, name) == 0) {
            ++counter.value;
            return;
        }
    }
}

PyObject* probe_counts(const norla::Call&) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const Counter& counter : counters) {
        if (!counter.name) break;
        Ref value = Ref::steal(PyLong_FromUnsignedLongLong(counter.value));
        if (!value || PyDict_SetItemString(dict.get(), counter.name, value.get()) < 0) return nullptr;
    }
    return dict.release();
}
const FunctionSpec kProbeCounts{"probe_counts", "probe_counts", "The core's event counters, {name: count}.",
                                probe_counts, "dict"};

PyModuleDef module_def = module_definition("norla_sdk._coretest");

bool module_body(PyObject* module) {
    Ref bind_defaults = Ref::steal(Py_BuildValue("(i)", 4));
    Ref bind_kwdefaults = Ref::steal(Py_BuildValue("{s:i}", "h", 8));
    Ref convert_defaults = Ref::steal(Py_BuildValue("(OO)", Py_None, Py_False));
    Ref convert_kwdefaults = Ref::steal(Py_BuildValue("{s:s,s:O,s:{}}", "name", "", "hint", Py_None, "config"));
    if (!bind_defaults || !bind_kwdefaults || !convert_defaults || !convert_kwdefaults) return false;
    norla::test_probes::listener = count_event;
    return norla::bind_function(module, kBindProbe, bind_defaults.get(), bind_kwdefaults.get()) &&
           norla::bind_function(module, kConvertProbe, convert_defaults.get(), convert_kwdefaults.get()) &&
           norla::bind_function(module, kResultProbe) &&
           norla::bind_function(module, kNewResultProbe) &&
           norla::bind_function(module, kProbeCounts);
}

}  // namespace
}  // namespace norla::coretest

PyMODINIT_FUNC PyInit__coretest(void) {
    return norla::run_module_init(&norla::coretest::module_def, norla::coretest::module_body);
}
