// The one translation unit that binds numpy's C API (see numpy_api.hpp).
#define NORLA_NUMPY_IMPORT_HERE
#include "nms/native/numpy_binding.hpp"

#include "core/unstable_interfaces.hpp"
#include "nms/names.hpp"

#include <cstdint>
#include <cstring>

namespace norla::nms::native {

namespace {

constexpr std::size_t kFunctionCount = static_cast<std::size_t>(NumpyFunction::count);

// Order of NumpyFunction.
Name* const function_names[kFunctionCount] = {&maximum_name, &minimum_name, &where_name,      &argsort_name,
                                              &delete_name,  &concatenate_name, &ones_name};

// What the module imported, kept for the life of the process (the module
// cannot be unloaded).
struct Imported {
    bool ready = false;
    PyObject* numpy = nullptr;
    PyObject* numpy_dict = nullptr;
    PyObject* functions[kFunctionCount] = {};
    PyObject* result_type = nullptr;
    // numpy's private switch between value-based and NEP 50 promotion
    // (numpy 1.24 to 2.1 only), nullptr where numpy has none.
    PyObject* promotion_state = nullptr;
    PyObject* one = nullptr;
    PyObject* zero = nullptr;
    PyObject* zero_float = nullptr;
};
Imported imported;

// Answers of np.result_type(dtype or scalar, operand), keyed by the dtype,
// whether a scalar of it was asked about, the operand's type and value
// (numpy 1.x promotes by value). Emptied when numpy's promotion state
// changes.
struct Answer {
    int type_num = -1;
    bool scalar = false;
    PyTypeObject* kind = nullptr;
    std::uint64_t bits = 0;
    int result = -1;
};
constexpr std::size_t kAnswers = 32;
Answer answers[kAnswers];
std::size_t next_answer = 0;
PyObject* answered_state = nullptr;  // the promotion state the answers hold for

// The operand's value as cache key bits; false when it is not a kind the
// cache knows.
bool operand_bits(PyObject* operand, std::uint64_t& bits) {
    double value;
    if (PyFloat_CheckExact(operand)) {
        value = PyFloat_AS_DOUBLE(operand);
    } else if (PyLong_CheckExact(operand)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(operand, &overflow);
        if (overflow || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        }
        bits = static_cast<std::uint64_t>(v);
        return true;
    } else if (PyArray_DescrCheck(operand)) {
        bits = static_cast<std::uint64_t>(reinterpret_cast<PyArray_Descr*>(operand)->type_num);
        return PyArray_ISNBO(reinterpret_cast<PyArray_Descr*>(operand)->byteorder);
    } else if (PyArray_IsScalar(operand, Float) && Py_TYPE(operand) == &PyFloatArrType_Type) {
        value = PyArrayScalar_VAL(operand, Float);
    } else if (PyArray_IsScalar(operand, Double) && Py_TYPE(operand) == &PyDoubleArrType_Type) {
        value = PyArrayScalar_VAL(operand, Double);
    } else {
        return false;
    }
    std::memcpy(&bits, &value, sizeof bits);
    return true;
}

}  // namespace

void initialise(PyObject* numpy_module) {
    if (imported.ready || !numpy_module) return;
    if (_import_array() < 0) {
        PyErr_Clear();
        return;
    }
    PyObject* dict = PyModule_GetDict(numpy_module);
    if (!dict) {
        PyErr_Clear();
        return;
    }
    PyObject* functions[kFunctionCount] = {};
    for (std::size_t k = 0; k < kFunctionCount; ++k) {
        PyObject* key = function_names[k]->get();
        functions[k] = key ? PyDict_GetItemWithError(dict, key) : nullptr;
        if (!functions[k]) {
            PyErr_Clear();
            return;
        }
    }
    Ref result_type = Ref::steal(PyObject_GetAttrString(numpy_module, "result_type"));
    Ref promotion_state = Ref::steal(PyObject_GetAttrString(numpy_module, unstable::kNumpyPromotionStateQuery));
    if (!promotion_state) PyErr_Clear();
    Ref one = Ref::steal(PyLong_FromLong(1));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref zero_float = Ref::steal(PyFloat_FromDouble(0.0));
    if (!result_type || !one || !zero || !zero_float || !np_name.get()) {
        PyErr_Clear();
        return;
    }
    Py_INCREF(numpy_module);
    imported.numpy = numpy_module;
    imported.numpy_dict = dict;
    for (std::size_t k = 0; k < kFunctionCount; ++k) {
        Py_INCREF(functions[k]);
        imported.functions[k] = functions[k];
    }
    imported.result_type = result_type.release();
    imported.promotion_state = promotion_state.release();
    imported.one = one.release();
    imported.zero = zero.release();
    imported.zero_float = zero_float.release();
    imported.ready = true;
}

bool numpy_untouched(const Call& call, std::initializer_list<NumpyFunction> used) {
    if (!imported.ready) return false;
    if (imported.promotion_state) {
        // Under "weak_and_warn" numpy warns where the two promotions differ:
        // only the literal path does that.
        Ref state = Ref::steal(PyObject_CallNoArgs(imported.promotion_state));
        if (!state || !PyUnicode_Check(state.get())) {
            PyErr_Clear();
            return false;
        }
        if (PyUnicode_CompareWithASCIIString(state.get(), unstable::kNumpyWarningPromotionState) == 0) return false;
        if (!answered_state || PyUnicode_Compare(state.get(), answered_state) != 0) {
            if (PyErr_Occurred()) PyErr_Clear();
            for (Answer& answer : answers) answer = Answer();
            Py_XSETREF(answered_state, state.release());
        }
    }
    PyObject* np = PyDict_GetItemWithError(call.globals(), np_name.get());
    if (np != imported.numpy) {
        PyErr_Clear();
        return false;
    }
    for (NumpyFunction function : used) {
        const auto k = static_cast<std::size_t>(function);
        if (PyDict_GetItemWithError(imported.numpy_dict, function_names[k]->get()) != imported.functions[k]) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
}

int result_type(PyObject* first, PyObject* second) {
    PyObject* args[] = {first, second};
    Ref answer = Ref::steal(PyObject_Vectorcall(imported.result_type, args, 2, nullptr));
    if (!answer) {
        PyErr_Clear();
        return -1;
    }
    if (!PyArray_DescrCheck(answer.get())) return -1;
    return reinterpret_cast<PyArray_Descr*>(answer.get())->type_num;
}

namespace {

// result_type_of() and scalar_result_type_of(): the first operand a dtype
// or a numpy scalar 0 of that type.
int cached_result_type(int type_num, bool scalar, PyObject* second) {
    std::uint64_t bits = 0;
    const bool cacheable = operand_bits(second, bits);
    if (cacheable) {
        for (const Answer& answer : answers) {
            if (answer.type_num == type_num && answer.scalar == scalar && answer.kind == Py_TYPE(second) &&
                answer.bits == bits)
                return answer.result;
        }
    }
    // A scalar is made only of the numeric types (none over 32 bytes).
    if (scalar && !PyTypeNum_ISNUMBER(type_num)) return -1;
    PyArray_Descr* descr = PyArray_DescrFromType(type_num);
    if (!descr) {
        PyErr_Clear();
        return -1;
    }
    Ref first;
    if (scalar) {
        // Zero bytes are 0 in every numeric type; PyArray_Scalar copies them.
        alignas(16) unsigned char zero[64] = {};
        first = Ref::steal(PyArray_Scalar(zero, descr, nullptr));
        Py_DECREF(descr);
    } else {
        first = Ref::steal(reinterpret_cast<PyObject*>(descr));
    }
    if (!first) {
        PyErr_Clear();
        return -1;
    }
    const int result = result_type(first.get(), second);
    if (cacheable && result >= 0) {
        answers[next_answer] = {type_num, scalar, Py_TYPE(second), bits, result};
        next_answer = (next_answer + 1) % kAnswers;
    }
    return result;
}

}  // namespace

int result_type_of(int type_num, PyObject* second) { return cached_result_type(type_num, false, second); }

int scalar_result_type_of(int type_num, PyObject* second) { return cached_result_type(type_num, true, second); }

PyObject* int_one() { return imported.one; }
PyObject* int_zero() { return imported.zero; }
PyObject* float_zero() { return imported.zero_float; }

}  // namespace norla::nms::native
