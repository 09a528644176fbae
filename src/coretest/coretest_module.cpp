// norla_sdk._coretest: small functions that exercise the native function type
// from Python (binding, conversions, result checks), and a native call that
// daemon threads are parked in until the interpreter ends them at exit; used
// by the test suite.
#include "core/builtin_method.hpp"
#include "core/dict_entries.hpp"
#include "core/module.hpp"
#include "core/events.hpp"
#include "core/kernel_limits.hpp"
#include "core/unstable_interfaces.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <unistd.h>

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

// --- Probes of the interfaces listed in core/unstable_interfaces.hpp ---
// Each answers one question about the running interpreter for the test of
// its entry (tests/test_unstable_interfaces.py), never about the package.

PyTypeObject* type_argument(PyObject* obj) {
    if (PyType_Check(obj)) return reinterpret_cast<PyTypeObject*>(obj);
    PyErr_Format(PyExc_TypeError, "expected a type, got %.200s", Py_TYPE(obj)->tp_name);
    return nullptr;
}

PyObject* truth(bool value) { return Ref::borrow(value ? Py_True : Py_False).release(); }

// [mro-lookup]: what _PyType_Lookup finds for `name` on `type`, or None.
PyObject* mro_lookup(const norla::Call& call) {
    PyTypeObject* type = type_argument(call.arg(0));
    if (!type) return nullptr;
    if (!PyUnicode_CheckExact(call.arg(1))) {
        PyErr_SetString(PyExc_TypeError, "name must be a str");
        return nullptr;
    }
    // Interned, as attribute names in code are: only those give the type a
    // version tag on the newer interpreters.
    PyObject* name = Ref::borrow(call.arg(1)).release();
    PyUnicode_InternInPlace(&name);
    Ref held = Ref::steal(name);
    PyObject* found = unstable::lookup_in_mro(type, held.get());
    // The entry says the lookup leaves no exception; one left is reported.
    if (PyErr_Occurred()) return nullptr;
    return Ref::borrow(found ? found : Py_None).release();
}
const Param kMroLookupParams[] = {{"type"}, {"name"}};
const FunctionSpec kMroLookup{"mro_lookup", "mro_lookup", "What _PyType_Lookup(type, name) finds, or None.",
                              kMroLookupParams, mro_lookup};

// [version-tag-changes], [valid-version-tag-flag]: (tp_version_tag,
// whether Py_TPFLAGS_VALID_VERSION_TAG is set).
PyObject* type_version(const norla::Call& call) {
    PyTypeObject* type = type_argument(call.arg(0));
    if (!type) return nullptr;
    Ref tag = Ref::steal(PyLong_FromUnsignedLong(type->tp_version_tag));
    Ref valid = Ref::steal(truth(PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)));
    return tag ? PyTuple_Pack(2, tag.get(), valid.get()) : nullptr;
}
const Param kTypeParams[] = {{"type"}};
const FunctionSpec kTypeVersion{"type_version", "type_version",
                                "(tp_version_tag, Py_TPFLAGS_VALID_VERSION_TAG is set) of a type.", kTypeParams,
                                type_version};

// [generic-attribute-slots]: whether the type's tp_getattro and tp_setattro
// are the generic functions.
PyObject* generic_attribute_slots(const norla::Call& call) {
    PyTypeObject* type = type_argument(call.arg(0));
    if (!type) return nullptr;
    Ref get = Ref::steal(truth(type->tp_getattro == PyObject_GenericGetAttr));
    Ref set = Ref::steal(truth(type->tp_setattro == PyObject_GenericSetAttr));
    return PyTuple_Pack(2, get.get(), set.get());
}
const FunctionSpec kGenericAttributeSlots{"generic_attribute_slots", "generic_attribute_slots",
                                          "(tp_getattro is generic, tp_setattro is generic) of a type.", kTypeParams,
                                          generic_attribute_slots};

// [thread-owns-interpreter]: (PyGILState_Check() now, the same with the GIL
// released, the interpreter finalizing).
PyObject* gil_state(const norla::Call&) {
    const bool held = PyGILState_Check() != 0;
    bool released = false;
    Py_BEGIN_ALLOW_THREADS
    released = PyGILState_Check() != 0;
    Py_END_ALLOW_THREADS
    Ref a = Ref::steal(truth(held));
    Ref b = Ref::steal(truth(released));
    Ref c = Ref::steal(truth(unstable::interpreter_is_finalizing()));
    return PyTuple_Pack(3, a.get(), b.get(), c.get());
}
const FunctionSpec kGilState{"gil_state", "gil_state",
                             "(PyGILState_Check(), the same with the GIL released, the interpreter finalizing).",
                             gil_state};

// [thread-state-list]: whether the thread-state walk sees another thread.
PyObject* other_thread_states_exist(const norla::Call&) { return truth(unstable::other_thread_states_exist()); }
const FunctionSpec kOtherThreadStatesExist{"other_thread_states_exist", "other_thread_states_exist",
                                           "Whether the interpreter's thread-state list holds another thread.",
                                           other_thread_states_exist};

// [daemon-thread-exit]: calls `callable`; when the thread is ended by a
// forced unwind on its way, writes one line to the file descriptor `fd`
// with what PyGILState_Check() and the finalizing flag say then.
NORLA_BOUNDARY PyObject* report_forced_unwind(const norla::Call& call) {
    const long fd = PyLong_AsLong(call.arg(0));
    if (fd == -1 && PyErr_Occurred()) return nullptr;
#if defined(__GLIBCXX__)
    try {
        return PyObject_CallNoArgs(call.arg(1));
    } catch (abi::__forced_unwind&) {
        // The thread does not hold the GIL: only the flags are read.
        char line[80];
        const int length = std::snprintf(line, sizeof line, "forced unwind: gil_check=%d finalizing=%d\n",
                                         PyGILState_Check(), unstable::interpreter_is_finalizing() ? 1 : 0);
        if (length > 0) {
            const auto size = static_cast<std::size_t>(length);
            [[maybe_unused]] const ssize_t written = write(static_cast<int>(fd), line, size);
        }
        throw;
    }
#else
    return PyObject_CallNoArgs(call.arg(1));
#endif
}
const Param kReportForcedUnwindParams[] = {{"fd", ParamKind::PositionalOrKeyword, "int", Conversion::Int},
                                           {"callable"}};
const FunctionSpec kReportForcedUnwind{"report_forced_unwind", "report_forced_unwind",
                                       "callable(), reporting on fd a forced unwind that ends the thread.",
                                       kReportForcedUnwindParams, report_forced_unwind};

// [keyword-names-text]: callable called by a C caller with `names` (a tuple)
// as keyword names, each name its own value.
PyObject* call_with_keyword_names(const norla::Call& call) {
    PyObject* names = call.arg(1);
    constexpr Py_ssize_t kMost = 4;
    if (!PyTuple_CheckExact(names) || PyTuple_GET_SIZE(names) == 0 || PyTuple_GET_SIZE(names) > kMost) {
        PyErr_SetString(PyExc_TypeError, "names must be a tuple of 1 to 4 keyword names");
        return nullptr;
    }
    PyObject* values[kMost];
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) values[i] = PyTuple_GET_ITEM(names, i);
    return PyObject_Vectorcall(call.arg(0), values, 0, names);
}
const Param kCallWithKeywordNamesParams[] = {{"callable"}, {"names"}};
const FunctionSpec kCallWithKeywordNames{"call_with_keyword_names", "call_with_keyword_names",
                                         "callable called from C with the given keyword names.",
                                         kCallWithKeywordNamesParams, call_with_keyword_names};

// [recursion-error-text]: one Py_EnterRecursiveCall level per C frame until
// the interpreter refuses, as a runaway chain of native calls would meet it.
// Each frame keeps some stack, which interpreters that measure the stack
// (3.14 on) see; the count bounds the recursion where nothing refuses.
bool enter_levels(std::size_t left) {
    volatile char frame[128];
    frame[0] = 0;
    if (left == 0) {
        PyErr_SetString(PyExc_SystemError, "the interpreter refused no recursion level");
        return false;
    }
    if (Py_EnterRecursiveCall(" while calling a Python object") != 0) return false;
    const bool entered = enter_levels(left - 1);
    Py_LeaveRecursiveCall();
    return entered && frame[0] == 0;
}

PyObject* exhaust_recursion_levels(const norla::Call&) {
    constexpr std::size_t kMostLevels = std::size_t{1} << 16;
    if (enter_levels(kMostLevels)) Py_RETURN_NONE;
    return nullptr;
}
const FunctionSpec kExhaustRecursionLevels{"exhaust_recursion_levels", "exhaust_recursion_levels",
                                           "Raises the interpreter's own RecursionError for native levels.",
                                           exhaust_recursion_levels};

// [dict-version-tag]: a dict's version (3.9 to 3.11).
PyObject* dict_version(const norla::Call& call) {
    if (!PyDict_Check(call.arg(0))) {
        PyErr_SetString(PyExc_TypeError, "expected a dict");
        return nullptr;
    }
#if PY_VERSION_HEX < 0x030C0000
    return PyLong_FromUnsignedLongLong(unstable::dict_version(call.arg(0)));
#else
    PyErr_SetString(PyExc_NotImplementedError, "dicts have no version to read from CPython 3.12 on");
    return nullptr;
#endif
}
const Param kDictParams[] = {{"dict"}};
const FunctionSpec kDictVersion{"dict_version", "dict_version", "A dict's ma_version_tag (3.9 to 3.11).", kDictParams,
                                dict_version};

// [split-table-keys]: whether a dict has a split table.
PyObject* dict_has_split_table(const norla::Call& call) {
    if (!PyDict_Check(call.arg(0))) {
        PyErr_SetString(PyExc_TypeError, "expected a dict");
        return nullptr;
    }
    return truth(unstable::dict_has_split_table(call.arg(0)));
}
const FunctionSpec kDictHasSplitTable{"dict_has_split_table", "dict_has_split_table",
                                      "Whether a dict has a split table.", kDictParams, dict_has_split_table};

// [dict-watcher-stores]: whether the core's dict watcher hears of an
// attribute store, as it is or once __dict__ was set to itself.
PyObject* dict_watcher_hears_store(const norla::Call& call) {
    norla::watch_dict_changes();  // as a module that keeps dict entries does at import
    const int reset = PyObject_IsTrue(call.arg(3));
    const int heard = reset < 0 ? -1 : norla::dict_watcher_hears_store(call.arg(0), call.arg(1), call.arg(2), reset);
    return heard < 0 ? nullptr : truth(heard == 1);
}
const Param kHearsStoreParams[] = {{"instance"}, {"name", ParamKind::PositionalOrKeyword, "str", Conversion::ExactStr},
                                   {"value"}, {"reset_dict"}};
const FunctionSpec kDictWatcherHearsStore{"dict_watcher_hears_store", "dict_watcher_hears_store",
                                          "Whether the dict watcher hears of instance.name = value.",
                                          kHearsStoreParams, dict_watcher_hears_store};

// [compact-int-value]: an int's value read as the core reads it, or None
// when it does not fit a long long.
PyObject* int_value(const norla::Call& call) {
    if (!PyLong_CheckExact(call.arg(0))) {
        PyErr_SetString(PyExc_TypeError, "expected an int");
        return nullptr;
    }
    long long value = 0;
    if (!unstable::int_value(call.arg(0), value)) Py_RETURN_NONE;
    return PyLong_FromLongLong(value);
}
const Param kNumberParams[] = {{"number"}};
const FunctionSpec kIntValue{"int_value", "int_value", "An int's value as a long long, or None.", kNumberParams,
                             int_value};

// [deque-length]: an exact deque's length as the core reads it.
PyObject* deque_length(const norla::Call& call) {
    Ref deque_type = norla::import_from("collections", "deque");
    if (!deque_type) return nullptr;
    if (reinterpret_cast<PyObject*>(Py_TYPE(call.arg(0))) != deque_type.get()) {
        PyErr_SetString(PyExc_TypeError, "expected an exact collections.deque");
        return nullptr;
    }
    return PyLong_FromSsize_t(unstable::deque_length(call.arg(0)));
}
const Param kDequeParams[] = {{"deque"}};
const FunctionSpec kDequeLength{"deque_length", "deque_length", "An exact deque's length read from ob_size.",
                                kDequeParams, deque_length};

// [method-descriptor-function]: (the calling convention the core takes
// directly for type.name, or None; self.name(*args) called that way).
PyObject* call_method_directly(const norla::Call& call) {
    if (!type_argument(call.arg(0))) return nullptr;
    PyObject* args = call.arg(3);
    if (!PyTuple_CheckExact(args) || PyTuple_GET_SIZE(args) > 1) {
        PyErr_SetString(PyExc_TypeError, "args must be a tuple of at most one argument");
        return nullptr;
    }
    // Kept for the life of the process, as the core keeps the methods it
    // calls; a test asks for a handful.
    constexpr std::size_t kMost = 16;
    static BuiltinMethod methods[kMost];
    static PyObject* keys[kMost][2];
    static std::size_t count = 0;
    std::size_t i = 0;
    while (i < count && !(keys[i][0] == call.arg(0) && PyUnicode_Compare(keys[i][1], call.arg(1)) == 0)) ++i;
    if (i == count) {
        if (count == kMost) {
            PyErr_SetString(PyExc_RuntimeError, "too many methods asked for");
            return nullptr;
        }
        if (!methods[i].capture(call.arg(0), call.arg(1))) return nullptr;
        keys[i][0] = Ref::borrow(call.arg(0)).release();
        keys[i][1] = Ref::borrow(call.arg(1)).release();
        ++count;
    }
    const char* convention = methods[i].direct_convention();
    Ref result = PyTuple_GET_SIZE(args) ? methods[i].call(call.arg(2), PyTuple_GET_ITEM(args, 0))
                                        : methods[i].call(call.arg(2));
    if (!result) return nullptr;
    Ref named = convention ? Ref::steal(PyUnicode_FromString(convention)) : Ref::borrow(Py_None);
    return named ? PyTuple_Pack(2, named.get(), result.get()) : nullptr;
}
const Param kCallDirectlyParams[] = {{"type"}, {"name", ParamKind::PositionalOrKeyword, "str", Conversion::ExactStr},
                                     {"self"}, {"args"}};
const FunctionSpec kCallMethodDirectly{"call_method_directly", "call_method_directly",
                                       "(the convention called directly, or None; self.name(*args)).",
                                       kCallDirectlyParams, call_method_directly};

bool bind_interface_probes(PyObject* module) {
    for (const FunctionSpec* spec : {&kMroLookup, &kTypeVersion, &kGenericAttributeSlots, &kGilState,
                                     &kOtherThreadStatesExist, &kReportForcedUnwind, &kCallWithKeywordNames,
                                     &kExhaustRecursionLevels, &kDictVersion, &kDictHasSplitTable,
                                     &kDictWatcherHearsStore, &kIntValue, &kDequeLength, &kCallMethodDirectly})
        if (!norla::bind_function(module, *spec)) return false;
    return true;
}

// --- end of the probes of core/unstable_interfaces.hpp ---

// A daemon thread parked inside a native call at interpreter exit. The
// call holds what a native body holds (its level of call depth, entered by
// the function type, and a reference), lets the GIL go, and waits, without
// touching the interpreter, until the stage that `when` names:
//   "finalizing": the runtime reports that it is finalizing;
//   "exit":       the process runs its C exit handlers, after Py_FinalizeEx
//                 has returned (the interpreter's thread-local key deleted,
//                 no thread state current).
// Then it asks for the GIL back, and the interpreter ends the thread: on 3.9
// to 3.13 with pthread_exit, whose forced unwind runs the destructors of the
// native frames without the GIL; from 3.14 on it hangs the thread instead.
// wait_for_unwind() (called with the GIL held, by a finaliser that runs
// while the interpreter is finalizing, say) and an exit handler wait,
// bounded, for every parked thread's unwind to finish, and report on
// standard error how many did.
enum Stage : int { kUntilFinalizing = 1, kUntilExit = 2 };

std::atomic<int> parked{0};
std::atomic<int> unwound{0};
std::atomic<bool> exiting{false};

bool runtime_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Destroyed when the thread ends, after the unwind has passed every frame.
struct UnwindWitness {
    bool armed = false;
    ~UnwindWitness() {
        if (armed) unwound.fetch_add(1);
    }
};
thread_local UnwindWitness witness;

// Waits for the parked threads' unwinds (not from 3.14 on, where the
// threads hang) and writes "coretest: <unwound> of <parked> parked threads
// unwound <when>" to standard error, touching nothing of the interpreter.
void await_unwinds(const char* when) {
    const int expected = parked.load();
#if PY_VERSION_HEX < 0x030E0000
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (unwound.load() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
    char line[112];
    const int length = std::snprintf(line, sizeof line, "coretest: %d of %d parked threads unwound %s\n",
                                     unwound.load(), expected, when);
    if (length > 0 && write(STDERR_FILENO, line, static_cast<std::size_t>(length)) < 0) return;
}

void report_at_exit() {
    exiting.store(true);
    await_unwinds("at exit");
}

PyObject* park_until_exit(const norla::Call& call) {
    const char* when = PyUnicode_AsUTF8(call.arg(0));
    if (!when) return nullptr;
    const int stage = std::strcmp(when, "finalizing") == 0 ? kUntilFinalizing
                      : std::strcmp(when, "exit") == 0     ? kUntilExit
                                                           : 0;
    if (!stage) {
        PyErr_Format(PyExc_ValueError, "unknown stage %R", call.arg(0));
        return nullptr;
    }
    static const bool registered = std::atexit(report_at_exit) == 0;
    if (!registered) return PyErr_Format(PyExc_RuntimeError, "atexit() failed");
    Ref held = Ref::borrow(call.arg(1));
    witness.armed = true;
    parked.fetch_add(1);
    Py_BEGIN_ALLOW_THREADS
    while (!(stage == kUntilFinalizing ? runtime_finalizing() : exiting.load()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS
    // Reached only if the interpreter let the thread go on.
    witness.armed = false;
    parked.fetch_sub(1);
    PyErr_SetString(PyExc_RuntimeError, "the interpreter did not end a thread at exit");
    return nullptr;
}
const Param kParkParams[] = {{"when", ParamKind::PositionalOrKeyword, "str", Conversion::ExactStr}, {"held"}};
const FunctionSpec kParkUntilExit{"park_until_exit", "park_until_exit",
                                  "Parks a daemon thread in a native call until the interpreter ends it at exit.",
                                  kParkParams, park_until_exit};

// Keeps the GIL while it waits: the parked threads need none to end.
PyObject* wait_for_unwind(const norla::Call&) {
    await_unwinds(runtime_finalizing() ? "while finalizing" : "before finalizing");
    return PyLong_FromLong(unwound.load());
}
const FunctionSpec kWaitForUnwind{"wait_for_unwind", "wait_for_unwind",
                                  "Waits for the threads parked by park_until_exit to be ended.", wait_for_unwind,
                                  "int"};

PyObject* parked_threads(const norla::Call&) { return PyLong_FromLong(parked.load()); }
const FunctionSpec kParkedThreads{"parked_threads", "parked_threads", "Threads parked by park_until_exit.",
                                  parked_threads, "int"};

// Caps the vectors the kernels use (0: no cap), so that the tests run each
// width the machine has; returns the cap it replaced.
PyObject* limit_vector_width(const norla::Call& call) {
    const long bytes = PyLong_AsLong(call.arg(0));
    if (bytes == -1 && PyErr_Occurred()) return nullptr;
    if (bytes < 0) {
        PyErr_SetString(PyExc_ValueError, "a width in bytes, or 0 for none");
        return nullptr;
    }
    const unsigned previous = norla::kernel_limits::widest_vector;
    norla::kernel_limits::widest_vector = static_cast<unsigned>(bytes);
    return PyLong_FromUnsignedLong(previous);
}
const Param kLimitVectorWidthParams[] = {{"bytes", ParamKind::PositionalOrKeyword, "int", Conversion::Int}};
const FunctionSpec kLimitVectorWidth{"limit_vector_width", "limit_vector_width",
                                     "Caps the kernels' vector width in bytes (0: none); returns the old cap.",
                                     kLimitVectorWidthParams, limit_vector_width, "int"};

PyModuleDef module_def = module_definition("norla_sdk._coretest");

bool module_body(PyObject* module) {
    Ref bind_defaults = Ref::steal(Py_BuildValue("(i)", 4));
    Ref bind_kwdefaults = Ref::steal(Py_BuildValue("{s:i}", "h", 8));
    Ref convert_defaults = Ref::steal(Py_BuildValue("(OO)", Py_None, Py_False));
    Ref convert_kwdefaults = Ref::steal(Py_BuildValue("{s:s,s:O,s:{}}", "name", "", "hint", Py_None, "config"));
    if (!bind_defaults || !bind_kwdefaults || !convert_defaults || !convert_kwdefaults) return false;
    norla::events::listener = count_event;
    return norla::bind_function(module, kBindProbe, bind_defaults.get(), bind_kwdefaults.get()) &&
           norla::bind_function(module, kConvertProbe, convert_defaults.get(), convert_kwdefaults.get()) &&
           norla::bind_function(module, kResultProbe) &&
           norla::bind_function(module, kNewResultProbe) && norla::bind_function(module, kProbeCounts) &&
           norla::bind_function(module, kParkUntilExit) && norla::bind_function(module, kParkedThreads) &&
           norla::bind_function(module, kWaitForUnwind) && norla::bind_function(module, kLimitVectorWidth) &&
           bind_interface_probes(module);
}

}  // namespace
}  // namespace norla::coretest

PyMODINIT_FUNC PyInit__coretest(void) {
    return norla::run_module_init(&norla::coretest::module_def, norla::coretest::module_body);
}
