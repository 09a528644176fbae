// The CPython implementation details the package leans on, each with what
// it is for and what would break; check these first on a new release. The
// tests named after each are the ones that fail when an assumption breaks.
//
// C level (read here or in the file named):
// - tp_version_tag, and Py_TPFLAGS_VALID_VERSION_TAG before 3.13: a type's
//   facts are cached per tag (TypeFacts). Broken, a change to a class or a
//   base (a hook replaced) would go unseen. Tests: test_spillq.py's class
//   change table; the probe count of "type facts checked".
// - _PyType_Lookup (type_lookup.cpp): reads the MRO's dictionaries without
//   running code, as special-method lookup does.
//
// Python level (the standard library's private attributes, in spillq):
// threading.Condition's _lock, _waiters and _is_owned, which tell that
// notify() would do nothing; queue.Queue's _qsize, _put and _get bodies.
#pragma once

#include "core/ref.hpp"

namespace norla::details {

// The type's current version tag, or 0 when it has none that is valid. A
// change to the type or a base invalidates the tag; the next lookup draws
// a new number from an ever-growing counter. How an invalid tag shows:
//   3.9, 3.10  Py_TPFLAGS_VALID_VERSION_TAG is cleared; the old number stays
//              in tp_version_tag until a lookup assigns a new one.
//   3.11, 3.12 the flag is cleared and the tag set to 0.
//   3.13 on    the tag is set to 0; the flag is no longer set at all.
inline unsigned int valid_type_version(PyTypeObject* type) {
#if PY_VERSION_HEX < 0x030D0000
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
    return type->tp_version_tag;
}

}  // namespace norla::details
