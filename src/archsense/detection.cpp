// detect_model_architecture: a valid hint wins; otherwise ordered substring
// rules on the lower-cased model name decide, "other" when none holds.
#include "archsense/archsense.hpp"
#include "archsense/docstrings.hpp"
#include "archsense/identifiers.hpp"
#include "archsense/module_logger.hpp"

namespace norla::archsense {

namespace {

// Markers searched in the lower-cased name.
Name yolor_marker("yolor"), yolox_marker("yolox"), yolo_marker("yolo"), ssd_marker("ssd"), faster_marker("faster"),
    rcnn_marker("rcnn"), tiny_marker("tiny"), v3_marker("v3"), v4_marker("v4"), v5_marker("v5"), v6_marker("v6"),
    v7_marker("v7"), v8_marker("v8"), v9_marker("v9");

// Attributes of ModelArchitecture that the rules return.
Name yolov3_attr("YOLOv3"), yolov3_tiny_attr("YOLOv3_TINY"), yolov4_attr("YOLOv4"), yolov4_tiny_attr("YOLOv4_TINY"),
    yolov5_attr("YOLOv5"), yolov6_attr("YOLOv6"), yolov7_attr("YOLOv7"), yolov8_attr("YOLOv8"), yolov9_attr("YOLOv9"),
    yolor_attr("YOLOR"), yolox_attr("YOLOX"), faster_rcnn_attr("FasterRCNN"), rt_detr_attr("RT_DETR"),
    rf_detr_attr("RF_DETR"), ssd_attr("SSD"), other_attr("OTHER");

// `needle in text`: 1, 0, or -1 with the interpreter's error (a non-string
// needle, from a rebound attribute, fails as the `in` test does).
int contains(PyObject* text, PyObject* needle) {
    return needle ? PySequence_Contains(text, needle) : -1;
}

int contains(PyObject* text, Name& needle) { return contains(text, needle.get()); }

// A hint (None or an exact str) counts unless it is None, "" or exactly
// "other": 1, 0, or -1 with an exception set.
int hint_considered(PyObject* base_model) {
    if (base_model == Py_None) return 0;
    Py_ssize_t length = PyUnicode_GetLength(base_model);
    if (length < 0) return -1;
    return length != 0 && PyUnicode_CompareWithASCIIString(base_model, "other") != 0;
}

struct VersionRule {
    Name& marker;
    Name& result;
    Name* tiny_result;  // nullptr: "tiny" does not matter for this version
};

// Lowest version first: a name with several markers gets the lowest one.
VersionRule kVersionRules[] = {
    {v3_marker, yolov3_attr, &yolov3_tiny_attr},
    {v4_marker, yolov4_attr, &yolov4_tiny_attr},
    {v5_marker, yolov5_attr, nullptr},
    {v6_marker, yolov6_attr, nullptr},
    {v7_marker, yolov7_attr, nullptr},
    {v8_marker, yolov8_attr, nullptr},
    {v9_marker, yolov9_attr, nullptr},
};

// A YOLO name without a known version is "other", silently.
Ref yolo_version(PyObject* globals, PyObject* lower) {
    for (VersionRule& rule : kVersionRules) {
        int found = contains(lower, rule.marker);
        if (found < 0) return Ref();
        if (!found) continue;
        if (rule.tiny_result) {
            int tiny = contains(lower, tiny_marker);
            if (tiny < 0) return Ref();
            if (tiny) return architecture_value(globals, *rule.tiny_result);
        }
        return architecture_value(globals, rule.result);
    }
    return architecture_value(globals, other_attr);
}

// `ModelArchitecture.<attribute> in lower`, the identifier read now.
int contains_identifier(PyObject* globals, PyObject* lower, Name& attribute) {
    Ref value = architecture_value(globals, attribute);
    return value ? contains(lower, value.get()) : -1;
}

Ref not_recognised(PyObject* globals, PyObject* model_name) {
    bool logged = log_message(globals, info_name, [&]() {
        Ref fallback = architecture_value(globals, other_attr);
        Ref text = fallback ? as_text(fallback.get()) : Ref();
        return Ref::steal(text ? PyUnicode_FromFormat(
                                     "Could not detect architecture from model name '%U', defaulting to '%U'",
                                     model_name, text.get())
                               : nullptr);
    });
    return logged ? architecture_value(globals, other_attr) : Ref();
}

// The ordered name rules; the first whose test holds decides. A test gives
// 1 (holds), 0, or -1 (its error is returned at once).
Ref architecture_from_name(PyObject* globals, PyObject* model_name, PyObject* lower) {
    int found = contains(lower, yolor_marker);
    if (found) return found > 0 ? architecture_value(globals, yolor_attr) : Ref();
    found = contains(lower, yolox_marker);
    if (found) return found > 0 ? architecture_value(globals, yolox_attr) : Ref();
    // Any other YOLO name is decided here, so it is never tested for the
    // markers below.
    found = contains(lower, yolo_marker);
    if (found) return found > 0 ? yolo_version(globals, lower) : Ref();
    found = contains(lower, ssd_marker);
    if (found) return found > 0 ? architecture_value(globals, ssd_attr) : Ref();
    found = contains_identifier(globals, lower, rt_detr_attr);
    if (found) return found > 0 ? architecture_value(globals, rt_detr_attr) : Ref();
    found = contains_identifier(globals, lower, rf_detr_attr);
    if (found) return found > 0 ? architecture_value(globals, rf_detr_attr) : Ref();
    found = contains(lower, faster_marker);
    if (found > 0) found = contains(lower, rcnn_marker);
    if (found) return found > 0 ? architecture_value(globals, faster_rcnn_attr) : Ref();
    return not_recognised(globals, model_name);
}

PyObject* detect_model_architecture(const norla::Call& call) {
    PyObject* globals = call.globals();
    PyObject* model_name = call.arg(0);
    PyObject* base_model = call.arg(1);
    Ref lower = lowered(model_name);
    if (!lower) return nullptr;
    int considered = hint_considered(base_model);
    if (considered < 0) return nullptr;
    if (considered) {
        Ref valid = valid_architectures(globals);
        int known = valid ? PySequence_Contains(valid.get(), base_model) : -1;
        if (known < 0) return nullptr;
        if (known) {
            int found = contains(lower.get(), base_model);
            if (found < 0) return nullptr;
            if (!found && !log_message(globals, warning_name, [&]() {
                    return Ref::steal(PyUnicode_FromFormat("Base model '%U' not found in model name '%U'",
                                                           base_model, model_name));
                }))
                return nullptr;
            Py_INCREF(base_model);
            return base_model;
        }
    }
    return architecture_from_name(globals, model_name, lower.get()).release();
}

const norla::Param kParams[] = {
    {"model_name", norla::ParamKind::PositionalOrKeyword, "str", norla::Conversion::ExactStr},
    {"base_model", norla::ParamKind::PositionalOrKeyword, "Optional[str]", norla::Conversion::OptionalStr},
};

}  // namespace

const norla::FunctionSpec kDetectModelArchitecture{"detect_model_architecture",
                                                   "detect_model_architecture",
                                                   kDetectModelArchitectureDoc,
                                                   kParams, detect_model_architecture,
                                                   "str",
                                                   norla::ResultCheck::StrOrNone};

}  // namespace norla::archsense
