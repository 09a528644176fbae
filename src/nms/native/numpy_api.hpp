// numpy's C API for the native kernels. Its function table is filled once,
// by the module's import (numpy_binding.cpp defines NORLA_NUMPY_IMPORT_HERE);
// every other file of the module reaches the same table by name.
#pragma once

#include "core/ref.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL norla_nms_ARRAY_API
#ifndef NORLA_NUMPY_IMPORT_HERE
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>
