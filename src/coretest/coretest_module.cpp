// norla_sdk._coretest: small functions that exercise the native function type
// from Python (binding, conversions, result checks), and a native call that
// daemon threads are parked in until the interpreter ends them at exit; used
// by the test suite.
#include "core/module.hpp"
#include "core/test_probes.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
           norla::bind_function(module, kProbeCounts) && norla::bind_function(module, kParkUntilExit) &&
           norla::bind_function(module, kParkedThreads) && norla::bind_function(module, kWaitForUnwind);
}

}  // namespace
}  // namespace norla::coretest

PyMODINIT_FUNC PyInit__coretest(void) {
    return norla::run_module_init(&norla::coretest::module_def, norla::coretest::module_body);
}
