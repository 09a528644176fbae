// The constant classes and list of the module, created the way class
// statements and a list display in a module body would create them.
#include "archsense/archsense.hpp"
#include "archsense/docstrings.hpp"
#include "core/class_statement.hpp"
#include "core/module.hpp"
#include "core/calls.hpp"

#include <cstddef>

namespace norla::archsense {

namespace {

// One class attribute: its name and the str it is bound to, both string literals.
struct TextAttribute {
    const char* name;
    const char* value;
};

// Irregular values are deliberate and relied upon by stored configurations:
// "yolo_v9", "person_detection" for YOLOX_MIX, "rtdetr"/"rfdetr" without "_".
const TextAttribute kModelArchitectures[] = {
    {"YOLOv3", "yolov3"},
    {"YOLOv3_TINY", "yolov3_tiny"},
    {"YOLOv4", "yolov4"},
    {"YOLOv4_TINY", "yolov4_tiny"},
    {"YOLOv5", "yolov5"},
    {"YOLOv6", "yolov6"},
    {"YOLOv7", "yolov7"},
    {"YOLOv8", "yolov8"},
    {"YOLOv9", "yolo_v9"},
    {"YOLOR", "yolor"},
    {"YOLOX", "yolox"},
    {"YOLOX_NANO", "yolox_nano"},
    {"YOLOX_TINY", "yolox_tiny"},
    {"YOLOX_S", "yolox_s"},
    {"YOLOX_M", "yolox_m"},
    {"YOLOX_L", "yolox_l"},
    {"YOLOX_X", "yolox_x"},
    {"NORLA_PERSON_DETECTION", "norla_person_detection"},
    {"YOLOX_MIX", "person_detection"},
    {"FasterRCNN", "faster_rcnn"},
    {"RT_DETR", "rtdetr"},
    {"RF_DETR", "rfdetr"},
    {"SSD", "ssd"},
    {"OTHER", "other"},
};

const TextAttribute kFasterRcnnBackbones[] = {
    {"RESNET50_FPN", "faster_rcnn_resnet50"},
    {"RESNET101_FPN", "faster_rcnn_resnet101"},
};

// Lists end with nullptr.
const char* const kYoloxArchitectures[] = {"yolox_nano", "yolox_tiny", "yolox_l", "yolox_m", "yolox_x", "yolox_s",
                                           nullptr};
// The extensions keep this order in the resulting Python lists, since text_list appends item by
// item up to the nullptr.
const char* const kModelFileExts[] = {".pth", ".pt", ".weights", ".tar", ".onnx", nullptr};
const char* const kLabelFileExts[] = {".txt", ".names", nullptr};
const char* const kExtraInfoFileExts[] = {".json", nullptr};

// Pairs a class attribute name with a nullptr-terminated array of strings that becomes a list
// value.
struct ListAttribute {
    const char* name;
    const char* const* items;
};

const ListAttribute kYoloModelFiles[] = {
    {"MODEL_FILE_EXTS", kModelFileExts},
    {"LABEL_FILE_EXTS", kLabelFileExts},
    {"EXTRA_INFO_FILE_EXTS", kExtraInfoFileExts},
};

// Builds a new list from a nullptr-terminated array; any failed allocation or append returns an
// empty Ref with the error set.
Ref text_list(const char* const* items) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return Ref();
    for (; *items; ++items) {
        Ref item = Ref::steal(PyUnicode_FromString(*items));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return Ref();
    }
    return list;
}

// class <name>: with <doc> and the entries of `body` (base object, as a
// class statement without bases makes it).
bool bind_class(PyObject* module, const char* name, const char* doc, PyObject* body) {
    // make_class receives the module's dict, the name, object as the base, the docstring and the
    // body dict.
    return norla::bind(module, name,
                       norla::make_class(PyModule_GetDict(module), name,
                                         reinterpret_cast<PyObject*>(&PyBaseObject_Type), doc, body));
}

// N is deduced from the table, so every entry becomes one attribute and no count is kept beside
// the array.
template <std::size_t N>
bool bind_text_class(PyObject* module, const char* name, const char* doc,
                     const TextAttribute (&attributes)[N]) {
    Ref body = Ref::steal(PyDict_New());
    if (!body) return false;
    for (const TextAttribute& attribute : attributes) {
        Ref value = Ref::steal(PyUnicode_FromString(attribute.value));
        // Entries are inserted in table order, so the body dict keeps that order, and a repeated
        // name would keep only its last value. valid_architectures later reads them back through
        // dir(), which sorts names, so its order is not this table's.
        if (!value || PyDict_SetItemString(body.get(), attribute.name, value.get()) < 0) return false;
    }
    return bind_class(module, name, doc, body.get());
}

// Same pattern as bind_text_class, but each value is a fresh list built by text_list.
bool bind_yolo_model_files_info(PyObject* module) {
    Ref body = Ref::steal(PyDict_New());
    if (!body) return false;
    for (const ListAttribute& attribute : kYoloModelFiles) {
        Ref value = text_list(attribute.items);
        if (!value || PyDict_SetItemString(body.get(), attribute.name, value.get()) < 0) return false;
    }
    return bind_class(module, "YoloModelFilesInfo", kYoloModelFilesInfoDoc, body.get());
}

}  // namespace

// The && chain stops at the first failure, leaving the bindings already made on the module.
// ModelArchitecture is bound first; detection and validation look it up by name at call time.
bool bind_vocabulary(PyObject* module) {
    return bind_text_class(module, "ModelArchitecture", kModelArchitectureDoc, kModelArchitectures) &&
           norla::bind(module, "AVAILABLE_YOLOX_ARCHITECTURES", text_list(kYoloxArchitectures)) &&
           bind_yolo_model_files_info(module) &&
           bind_text_class(module, "FasterRcnnBackbone", kFasterRcnnBackboneDoc, kFasterRcnnBackbones);
}

}  // namespace norla::archsense
