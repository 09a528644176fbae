// norla_sdk.detection.archsense: the module body, run once at import. The
// namespace is bound in a fixed order: Optional, get_logger, logger, the
// vocabulary, then the two functions.
#include "archsense/archsense.hpp"
#include "archsense/docstrings.hpp"
#include "core/module.hpp"
#include "core/calls.hpp"

namespace norla::archsense {
namespace {

PyModuleDef module_def = module_definition("norla_sdk.detection.archsense",
                                                archsense::kModuleDoc);

bool module_body(PyObject* module) {
    if (!norla::bind(module, "Optional", norla::import_from("typing", "Optional"))) return false;
    Ref get_logger = norla::import_from("norla_sdk.logging", "get_logger");
    if (!norla::bind(module, "get_logger", get_logger)) return false;
    // The logger is fixed here; the functions read the module attribute, so
    // a caller may still rebind it.
    Ref channel = Ref::steal(PyUnicode_FromString("ARCHSENSE"));
    if (!channel || !norla::bind(module, "logger", norla::call(get_logger.get(), {channel.get()}))) return false;
    if (!archsense::bind_vocabulary(module)) return false;
    Ref no_hint = Ref::steal(PyTuple_Pack(1, Py_None));
    return no_hint && norla::bind_function(module, archsense::kDetectModelArchitecture, no_hint.get()) &&
           norla::bind_function(module, archsense::kCheckModelArchitecture);
}

}  // namespace
}  // namespace norla::archsense

PyMODINIT_FUNC PyInit_archsense(void) {
    return norla::run_module_init(&norla::archsense::module_def, norla::archsense::module_body);
}
