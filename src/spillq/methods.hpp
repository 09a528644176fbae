// The methods of SpillQueue, each defined in its own file.
#pragma once

#include "core/function.hpp"

namespace norla::spillq {

extern const norla::FunctionSpec kInitSpec;   // constructor.cpp
extern const norla::FunctionSpec kPutSpec;    // put.cpp
extern const norla::FunctionSpec kDrainSpec;  // drain_fast.cpp

}  // namespace norla::spillq
