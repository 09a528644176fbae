// norla_sdk.detection.utils.nms: box IoU and five non-maximum suppression
// variants. The module body imports cv2 (first, so a missing OpenCV fails the
// import even though only one function uses it), then numpy as np, then
// binds the six functions in a fixed order.
#include "core/module.hpp"
#include "nms/algorithms.hpp"
#include "nms/docstrings.hpp"
#include "nms/native/numpy_binding.hpp"
#include "nms/native/vector_width.hpp"

namespace norla::nms {
namespace {

const Param kCalcIouParams[] = {{"bbox1"}, {"bbox2"}};
const Param kCvParams[] = {{"boxes"}, {"scores"}, {"score_threshold"}, {"iou_threshold"}};
const Param kFastParams[] = {{"boxes"}, {"overlap_threshold"}, {"frt"}};
const Param kSlowParams[] = {{"boxes"}, {"overlap_threshold"}};
const Param kNmsParams[] = {{"boxes"}, {"scores"}, {"nms_thr"}};
const Param kMulticlassParams[] = {{"boxes"}, {"scores"}, {"nms_thr"}, {"score_thr"}};

const FunctionSpec kCalcIou{"calc_iou", "calc_iou", docs::kCalcIou, kCalcIouParams, calc_iou};
const FunctionSpec kCv{"non_max_suppression_cv", "non_max_suppression_cv", docs::kNonMaxSuppressionCv, kCvParams, non_max_suppression_cv};
const FunctionSpec kFast{"non_max_suppression_fast", "non_max_suppression_fast", docs::kNonMaxSuppressionFast,
                         kFastParams, non_max_suppression_fast};
const FunctionSpec kSlow{"non_max_suppression_slow", "non_max_suppression_slow", nullptr, kSlowParams, non_max_suppression_slow};
const FunctionSpec kNms{"nms", "nms", docs::kNms, kNmsParams, nms};
const FunctionSpec kMulticlass{"multiclass_nms", "multiclass_nms", docs::kMulticlassNms, kMulticlassParams, multiclass_nms};

PyModuleDef module_def = module_definition("norla_sdk.detection.utils.nms");

// OpenCV is an extra of the package, so a missing cv2 is an ordinary state
// of an install: the import still fails, and its error says what brings cv2.
const char kOpenCvInstall[] =
    "norla_sdk.detection.utils.nms needs OpenCV's Python binding: "
    "pip install \"norla_sdk[opencv]\", or a system binding such as python3-opencv";

bool module_body(PyObject* module) {
    if (!bind(module, "cv2", norla::import_module_noting_install("cv2", kOpenCvInstall))) return false;
    if (!bind(module, "np", norla::import_module("numpy"))) return false;
    native::initialise(PyDict_GetItemString(PyModule_GetDict(module), "np"));
    native::choose_vector_width();
    Ref cv_defaults = Ref::steal(Py_BuildValue("(dd)", 0.5, 0.5));
    Ref fast_defaults = Ref::steal(Py_BuildValue("(s)", "tlwh"));
    if (!cv_defaults || !fast_defaults) return false;
    return bind_function(module, kCalcIou) && bind_function(module, kCv, cv_defaults.get()) &&
           bind_function(module, kFast, fast_defaults.get()) && bind_function(module, kSlow) &&
           bind_function(module, kNms) && bind_function(module, kMulticlass);
}

}  // namespace
}  // namespace norla::nms

PyMODINIT_FUNC PyInit_nms(void) {
    return norla::run_module_init(&norla::nms::module_def, norla::nms::module_body);
}
