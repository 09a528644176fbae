// Entries of an instance's __dict__ that a method reads on every call, read
// straight from the dict and kept from one call to the next while the dict
// provably has not changed. How a change is seen differs by version:
//   3.9 to 3.11  the dict's version ([dict-version-tag] in
//                core/unstable_interfaces.hpp), renewed at any change.
//   3.12 on      a dict watcher ([dict-watcher-stores]), told of every change
//                of a watched dict before it is made, with the key, so only
//                that entry is forgotten. On 3.13.0 the object's __dict__ is
//                set to itself before it is watched, which moves attribute
//                stores into the dict where the watcher hears them.
//                watch_dict_changes() tries such stores at import; where they
//                go unheard, or no watcher is free (an interpreter has 8),
//                entries are kept only within one reading.
// A reading only looks at a dict whose keys are all exact str
// ([split-table-keys]): a lookup of a str name then compares strings and
// runs no Python code, so nothing can change between the lookups of one
// reading.
#pragma once

#include "core/unstable_interfaces.hpp"
#include "core/ref.hpp"

#include <cstddef>
#include <cstdint>

namespace norla {

// Adds the dict watcher and checks that it sees attribute stores (it creates
// a class and an instance: call it at import). Without a working watcher,
// nothing is kept between readings on 3.12 and later.
void watch_dict_changes();

// For watch_dict_changes() and the test of [dict-watcher-stores]: whether the
// watcher hears of `value` stored as attribute `name` of `instance`, as it is
// or, with `reset_dict`, once its __dict__ was set to itself. -1 with an
// exception set when there is no watcher or no __dict__, or the store fails.
int dict_watcher_hears_store(PyObject* instance, PyObject* name, PyObject* value, bool reset_dict);

class DictEntries {
public:
    static constexpr std::size_t kMaxNames = 16;

    template <std::size_t N>
    explicit DictEntries(Name* const (&names)[N]) noexcept : names_(names), count_(N) {
        static_assert(N <= kMaxNames, "too many names for one record");
        enlist();
    }
    DictEntries(const DictEntries&) = delete;
    DictEntries& operator=(const DictEntries&) = delete;

    // Starts a reading of `dict`, the __dict__ of `owner` (an exact dict),
    // which lasts until Python code may run; the next reading starts with
    // another begin(). Entries read before are reused where the dict
    // provably has not changed since. False (no exception) when the dict has
    // a key that is not an exact str, or a name could not be made: then read
    // it the general way.
    bool begin(PyObject* owner, PyObject* dict) {
        return (keys_checked_ && kept_for(dict)) || begin_anew(owner, dict);
    }

    // names[index]'s entry in the dict being read, borrowed; nullptr when it
    // is absent.
    PyObject* get(std::size_t index) {
        return read_ & (std::uint32_t{1} << index) ? values_[index] : look_up(index);
    }

    // dict[names[index]] = value in the dict being read, as its own write:
    // it does not end the reading. The caller makes sure that dropping the
    // entry's old value runs no code. 0, or -1 with an exception set.
    int set(std::size_t index, PyObject* value);

    // For the watcher.
    enum class Change { Entry, KeySet, WholeDict, Freed };
    void notice_change(PyObject* dict, PyObject* key, Change change);
    bool holds(PyObject* dict) const noexcept { return dict_ == dict; }

private:
    // Whether what was read of `dict` before still holds.
    bool kept_for(PyObject* dict) const {
#if PY_VERSION_HEX >= 0x030C0000
        return dict == dict_ && watched_;
#else
        return dict == dict_ && unstable::dict_version(dict) == version_;
#endif
    }
    bool begin_anew(PyObject* owner, PyObject* dict);
    PyObject* look_up(std::size_t index);
    void enlist() noexcept;
    bool names_made();
    // The index of `key` among the names, count_ when it is none of them.
    std::size_t index_of(PyObject* key) const;

    Name* const* names_;
    std::size_t count_;
    PyObject* name_objects_[kMaxNames] = {};  // the names' str, once made
    // Compared, never dereferenced once stale: a watched dict that is freed
    // is forgotten (3.12 on), and a new dict never has the tag of an old one.
    PyObject* dict_ = nullptr;
    bool watched_ = false;
    bool keys_checked_ = false;  // dict_'s keys are all exact str
    std::uint64_t version_ = 0;
    std::uint32_t read_ = 0;  // bit i: values_[i] is names[i]'s entry
    PyObject* values_[kMaxNames] = {};
};

}  // namespace norla
