// What the parts of norla_sdk.detection.archsense provide to its module body.
#pragma once

#include "core/function.hpp"

namespace norla::archsense {

// Creates ModelArchitecture, AVAILABLE_YOLOX_ARCHITECTURES, YoloModelFilesInfo
// and FasterRcnnBackbone and binds them on `module`, in that order.
bool bind_vocabulary(PyObject* module);

extern const norla::FunctionSpec kDetectModelArchitecture;
extern const norla::FunctionSpec kCheckModelArchitecture;

}  // namespace norla::archsense
