// Facts about a type that hold until the type or one of its bases changes.
// CPython numbers each state of a type's MRO dictionaries with a version tag,
// and any change to the type or to a base (an attribute set or deleted,
// __bases__ assigned) invalidates the tag of the type and of all its
// subclasses (see [version-tag-changes] and [valid-version-tag-flag] in
// core/unstable_interfaces.hpp for how that shows on each version). A fact checked under one tag holds for as long as the type keeps
// it. A type without a valid tag (3.13 gives up on one changed a thousand
// times) has its facts checked on every use.
#pragma once

#include "core/unstable_interfaces.hpp"
#include "core/ref.hpp"
#include "core/events.hpp"

namespace norla {

class TypeFacts {
public:
    using Check = bool (*)(PyTypeObject*);
    explicit constexpr TypeFacts(Check check) noexcept : check_(check) {}

    // Whether the fact holds for `type` now. Checks run with no exception
    // set and leave none.
    bool hold_for(PyTypeObject* type) {
        if (type == type_ && version_ != 0 && unstable::valid_type_version(type) == version_) return holds_;
        events::report("type facts checked");
        holds_ = check_(type);
        // The check's own lookups give the type a tag when it can have one;
        // without one the fact is checked again next time.
        type_ = type;
        version_ = unstable::valid_type_version(type);
        return holds_;
    }

private:
    Check check_;
    // Compared, never dereferenced: a freed type's address may be reused,
    // but not with the same tag. (Older versions start the 32-bit counter
    // over once it wraps, which takes billions of type changes.)
    PyTypeObject* type_ = nullptr;
    unsigned int version_ = 0;
    bool holds_ = false;
};

}  // namespace norla
