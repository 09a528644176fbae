// norla_sdk.structures.spillq: SpillQueue, the drop-oldest queue.Queue with a
// one-lock batch drain. The module body runs as its Python twin would:
//     import queue
//     from typing import Any
//     from norla_sdk.logging import get_logger
//     class SpillQueue(queue.Queue): ...
#include "core/module.hpp"
#include "core/calls.hpp"
#include "core/globals.hpp"
#include "core/class_statement.hpp"
#include "core/dict_entries.hpp"
#include "spillq/condition_notify.hpp"
#include "spillq/docstrings.hpp"
#include "spillq/drain_source.hpp"
#include "spillq/methods.hpp"
#include "spillq/mutex_block.hpp"
#include "spillq/store_access.hpp"
#include "spillq/names.hpp"

namespace norla::spillq {
namespace {

PyModuleDef module_def = module_definition("norla_sdk.structures.spillq");

Ref make_spill_queue(PyObject* globals) {
    // The base is read once, here: later rebinding of queue.Queue changes nothing.
    Ref queue_module = norla::lookup_global(globals, queue_name);
    Ref base = queue_module ? norla::get_attr(queue_module.get(), queue_class_name) : Ref();
    if (!base || !spillq::capture_imported(base.get()) || !spillq::capture_condition_type() || !spillq::capture_lock_type() ||
        !spillq::ready_drain_source_type())
        return Ref();

    Ref init_defaults = Ref::steal(PyTuple_Pack(1, Py_False));
    Ref put_defaults = Ref::steal(PyTuple_Pack(2, Py_True, Py_None));
    // dest_factory is the list type itself, fixed now, not the name `list`.
    Ref drain_kwdefaults = Ref::steal(Py_BuildValue("{s:O,s:O}", "dest_factory",
                                                    reinterpret_cast<PyObject*>(&PyList_Type),
                                                    "adjust_unfinished", Py_True));
    if (!init_defaults || !put_defaults || !drain_kwdefaults) return Ref();
    Ref init = norla::make_method(globals, spillq::kInitSpec, init_defaults.get(), nullptr);
    Ref put = init ? norla::make_method(globals, spillq::kPutSpec, put_defaults.get(), nullptr) : Ref();
    Ref drain = put ? norla::make_method(globals, spillq::kDrainSpec, nullptr, drain_kwdefaults.get()) : Ref();
    if (!drain) return Ref();
    Ref body = Ref::steal(Py_BuildValue("{s:O,s:O,s:O}", "__init__", init.get(), "put", put.get(), "drain_fast",
                                        drain.get()));
    if (!body) return Ref();
    Ref spill_queue = norla::make_class(globals, "SpillQueue", base.get(), spillq::kSpillQueueDoc, body.get());
    // What super() inside the methods refers to, as a class cell would.
    if (spill_queue && PyType_Check(spill_queue.get())) spillq::remember_class(spill_queue.get());
    return spill_queue;
}

bool module_body(PyObject* module) {
    norla::watch_dict_changes();
    if (!bind(module, "queue", norla::import_module("queue")) || !bind(module, "Any", norla::import_from("typing", "Any")) ||
        !bind(module, "get_logger", norla::import_from("norla_sdk.logging", "get_logger")))
        return false;
    return bind(module, "SpillQueue", make_spill_queue(PyModule_GetDict(module)));
}

}  // namespace
}  // namespace norla::spillq

PyMODINIT_FUNC PyInit_spillq(void) {
    return norla::run_module_init(&norla::spillq::module_def, norla::spillq::module_body);
}
