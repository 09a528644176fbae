// SpillQueue.__init__(self, batch_size: int, debug=False) -> None
#include "core/calls.hpp"
#include "core/globals.hpp"
#include "spillq/methods.hpp"
#include "spillq/store_access.hpp"
#include "spillq/names.hpp"

namespace norla::spillq {
namespace {

// super().__init__(maxsize=batch_size), where super() means the class
// SpillQueue itself (not type(self)), so a subclass's MRO is followed.
bool init_base(PyObject* self, PyObject* batch_size) {
    PyObject* defining_class = imported().spill_queue;
    if (!defining_class) {
        // Only reachable while the class statement is still running.
        PyErr_SetString(PyExc_RuntimeError, "super(): empty __class__ cell");
        return false;
    }
    Ref parent = norla::call(reinterpret_cast<PyObject*>(&PySuper_Type), {defining_class, self});
    Ref init = parent ? norla::get_attr(parent.get(), init_name) : Ref();
    return init && norla::call_with_keywords(init.get(), {}, {{&maxsize_name, batch_size}});
}

PyObject* construct(const norla::Call& call) {
    PyObject* self = call.arg(0);
    PyObject* batch_size = call.arg(1);
    PyObject* debug = call.arg(2);
    if (!init_base(self, batch_size) || norla::set_attr(self, debug_name, debug) < 0) return nullptr;
    const int wanted = PyObject_IsTrue(debug);
    if (wanted < 0) return nullptr;
    if (wanted) {
        // Read from the module namespace now, so a rebinding takes effect.
        Ref get_logger = norla::lookup_global(call.globals(), get_logger_name);
        PyObject* channel = channel_name.get();
        Ref logger = get_logger && channel ? norla::call(get_logger.get(), {channel}) : Ref();
        if (!logger || norla::set_attr(self, logger_name, logger.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

const Param kParams[] = {
    {"self"},
    {"batch_size", norla::ParamKind::PositionalOrKeyword, "int", Conversion::Int},
    {"debug"},
};

}  // namespace

const norla::FunctionSpec kInitSpec{"__init__", "SpillQueue.__init__", nullptr, kParams, construct, "None"};

}  // namespace norla::spillq
