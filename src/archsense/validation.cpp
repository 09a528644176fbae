// check_model_architecture: the configured "base_model" wins when it is a
// known identifier; otherwise the architecture is detected from the name.
#include "archsense/archsense.hpp"
#include "archsense/docstrings.hpp"
#include "archsense/identifiers.hpp"
#include "archsense/module_logger.hpp"
#include "core/python_ops.hpp"

namespace norla::archsense {

namespace {

Name base_model_key("base_model"), other_literal("other"), detect_name("detect_model_architecture");

// `value == "other"` (op Py_EQ) or `value != "other"` (Py_NE), as the
// interpreter evaluates it: 1, 0, or -1 with an exception set.
int compare_with_other(PyObject* value, int op) {
    PyObject* other = other_literal.get();
    return other ? ops::compare(value, other, op) : -1;
}

// config.get("base_model", "other"), then "other" for any false value.
Ref configured_architecture(PyObject* config) {
    PyObject* key = base_model_key.get();
    if (!key) return Ref();
    Ref value = Ref::borrow(PyDict_GetItemWithError(config, key));
    if (!value && PyErr_Occurred()) return Ref();
    if (value) {
        int truth = PyObject_IsTrue(value.get());
        if (truth < 0) return Ref();
        if (truth) return value;
    }
    return Ref::borrow(other_literal.get());
}

// "<prefix><format(architecture, "")><middle><model_name><suffix>"
Ref compose(const char* format, PyObject* architecture, PyObject* model_name) {
    Ref text = as_text(architecture);
    return Ref::steal(text ? PyUnicode_FromFormat(format, text.get(), model_name) : nullptr);
}

PyObject* check_model_architecture(const norla::Call& call) {
    PyObject* globals = call.globals();
    PyObject* config = call.arg(0);
    PyObject* model_name = call.arg(1);
    Ref architecture = configured_architecture(config);
    if (!architecture) return nullptr;
    PyObject* arch = architecture.get();

    // Only the name is lower-cased: the configured side is compared as is.
    // A value that is not a string fails here with the `in` test's TypeError.
    Ref lower = lowered(model_name);
    int matched = lower ? PySequence_Contains(lower.get(), arch) : -1;
    if (matched < 0) return nullptr;
    if (!matched && !log_message(globals, warning_name, [&]() {
            return compose("Architecture '%U' not matched to model name '%U'", arch, model_name);
        }))
        return nullptr;

    Ref valid = valid_architectures(globals);
    if (!valid) return nullptr;
    int not_other = compare_with_other(arch, Py_NE);
    if (not_other < 0) return nullptr;
    if (not_other) {
        int known = PySequence_Contains(valid.get(), arch);
        if (known < 0) return nullptr;
        if (known) return architecture.release();
    }

    int is_other = compare_with_other(arch, Py_EQ);
    if (is_other < 0) return nullptr;
    bool logged = log_message(globals, info_name, [&]() {
        return is_other ? compose("Model architecture (%U) was not defined, will try to detect from model name (%U)",
                                  arch, model_name)
                        : compose("Undefined model architecture '%U', will try to detect from model name (%U)", arch,
                                  model_name);
    });
    if (!logged) return nullptr;
    Ref detect = norla::lookup_global(globals, detect_name);
    return detect ? norla::call(detect.get(), {model_name, arch}).release() : nullptr;
}

const norla::Param kParams[] = {
    {"config", norla::ParamKind::PositionalOrKeyword, "dict", norla::Conversion::ExactDict},
    {"model_name", norla::ParamKind::PositionalOrKeyword, "str", norla::Conversion::ExactStr},
};

}  // namespace

const norla::FunctionSpec kCheckModelArchitecture{"check_model_architecture",
                                                  "check_model_architecture",
                                                  kCheckModelArchitectureDoc,
                                                  kParams, check_model_architecture,
                                                  "str",
                                                  norla::ResultCheck::StrOrNone};

}  // namespace norla::archsense
