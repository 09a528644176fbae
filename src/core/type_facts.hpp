// Facts about a type that hold until the type or one of its bases changes.
// CPython gives a type a new version tag whenever its MRO's dictionaries
// change, so a fact checked at one version needs no checking again until
// the tag moves.
#pragma once

#include "core/ref.hpp"

namespace norla {

class TypeFacts {
public:
    using Check = bool (*)(PyTypeObject*);
    explicit constexpr TypeFacts(Check check) noexcept : check_(check) {}

    // Whether the fact holds for `type` now. Checks run with no exception
    // set and leave none.
    bool hold_for(PyTypeObject* type) {
        if (type == type_ && current(type) && type->tp_version_tag == version_) return true;
        if (!check_(type)) return false;
        // The check's own lookups give the type a version tag when it can
        // have one; without one the fact is checked again next time.
        if (current(type)) {
            type_ = type;
            version_ = type->tp_version_tag;
        }
        return true;
    }

private:
    static bool current(PyTypeObject* type) {
        return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag != 0;
    }

    Check check_;
    // Compared, never dereferenced: a freed type's address may be reused,
    // but never with the same version tag.
    PyTypeObject* type_ = nullptr;
    unsigned int version_ = 0;
};

}  // namespace norla
