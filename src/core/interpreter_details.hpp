// The CPython implementation details the package leans on, each with what
// it is for and what would break; check these first on a new release. The
// tests named after each are the ones that fail when an assumption breaks.
//
// C level (read here or in the file named):
// - tp_version_tag, and Py_TPFLAGS_VALID_VERSION_TAG before 3.13: a type's
//   facts are cached per tag (TypeFacts). Broken, a change to a class or a
//   base (a hook replaced) would go unseen. Tests (test_spillq.py):
//   test_a_class_changed_between_puts_is_seen_by_the_next, and the probe
//   count of "type facts checked" in the steady-stream test.
// - _PyType_Lookup (type_lookup.cpp): reads the MRO's dictionaries without
//   running code, as special-method lookup does.
// - PyDictObject::ma_version_tag, 3.9 to 3.11 (PEP 509): a dict's entries
//   are kept while it stays (DictEntries). Broken, an attribute rebound
//   between calls would go unseen. Test (test_spillq.py):
//   test_an_attribute_rebound_between_puts_is_seen_by_the_next.
// - PyDictObject::ma_values: a dict with a split table (the keys an
//   instance shares with its class's other instances) has exact str keys
//   only, so looking a str up in it runs no code and the keys need no scan.
//   Broken, a reading could be interrupted by a key's __eq__. Test:
//   test_an_instance_dict_with_other_keys_still_behaves_as_written.
// - The dict watcher's events for attribute stores (3.12 on; missing in
//   3.13.0 for inline values, where setting __dict__ to itself moves the
//   attributes into the dict): tried at import by watch_dict_changes().
//   Tests: the rebinding test above and
//   test_the_instance_dict_keeps_its_identity_and_order.
// - PyUnstable_Long_IsCompact and _CompactValue (3.12 on, unstable API):
//   an int's value read inline where it fits a machine word.
// - collections.deque keeps its length in ob_size (its __len__ returns
//   Py_SIZE): spillq reads an exact deque's length without a call.
// - PyMethodDescrObject::d_method: the C function behind a built-in
//   method, called directly where calling the descriptor would only add
//   its checks (spillq's store and lock operations).
//
// Python level (the standard library's private attributes, in spillq):
// threading.Condition's _lock, _waiters and _is_owned, which tell that
// notify() would do nothing; queue.Queue's _qsize, _put and _get bodies.
#pragma once

#include "core/ref.hpp"

#include <cstdint>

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

#if PY_VERSION_HEX < 0x030C0000
// The dict's version (PEP 509): renewed from a global counter at every
// change of an entry, so two dicts never share one.
inline std::uint64_t dict_version(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
#endif

// True when the dict has a split table, which holds exact str keys only
// (inserting any other key turns it into a combined table first).
inline bool dict_has_split_table(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_values != nullptr; }

// The value of an exact int when it fits a long long (false when not).
inline bool int_value(PyObject* exact_int, long long& value) {
#if PY_VERSION_HEX >= 0x030C0000
    auto* number = reinterpret_cast<PyLongObject*>(exact_int);
    if (PyUnstable_Long_IsCompact(number)) {
        value = PyUnstable_Long_CompactValue(number);
        return true;
    }
#endif
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(exact_int, &overflow);
    return overflow == 0;
}

// len() of an exact collections.deque.
inline Py_ssize_t deque_length(PyObject* deque) { return Py_SIZE(deque); }

}  // namespace norla::details
