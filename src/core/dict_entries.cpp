#include "core/dict_entries.hpp"

#include "core/instance_attributes.hpp"
#include "core/unstable_interfaces.hpp"
#include "core/events.hpp"
#include "core/type_lookup.hpp"

namespace norla {
namespace {

// Every record, so that the watcher can tell them of changes. The GIL
// serialises all access.
constexpr std::size_t kMaxRecords = 16;
DictEntries* records[kMaxRecords] = {};
std::size_t record_count = 0;

bool only_str_keys(PyObject* dict) {
    if (unstable::dict_has_split_table(dict)) return true;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

#if PY_VERSION_HEX >= 0x030C0000

constexpr int kNoWatcher = -1;
int watcher_id = kNoWatcher;
// The watcher belongs to the interpreter that added it; the dicts of another
// (a legacy subinterpreter sharing these statics) are never watched.
PyInterpreterState* watcher_interpreter = nullptr;
// 3.13.0 tells the watcher nothing of a store into an object's inline values
// while its __dict__ exists. Setting the object's __dict__ to that same dict
// moves its attributes out of the inline values into the dict itself, where
// every store is seen; the dict keeps its identity, entries and order.
bool reset_dict_before_watching = false;
// The trial of watch_dict_changes(): its dict, and whether a change was seen.
PyObject* trial_dict = nullptr;
bool trial_seen = false;

DictEntries::Change change_of(PyDict_WatchEvent event) {
    switch (event) {
        case PyDict_EVENT_MODIFIED:
            return DictEntries::Change::Entry;
        case PyDict_EVENT_ADDED:
        case PyDict_EVENT_DELETED:
            return DictEntries::Change::KeySet;
        case PyDict_EVENT_DEALLOCATED:
            return DictEntries::Change::Freed;
        default:
            return DictEntries::Change::WholeDict;
    }
}

// Called before every change of a watched dict, put's own counter update
// among them: quick for a dict that no record holds.
int on_dict_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) {
    if (dict == trial_dict) trial_seen = true;
    for (std::size_t i = 0; i < record_count; ++i)
        if (records[i]->holds(dict)) records[i]->notice_change(dict, key, change_of(event));
    return 0;
}

// obj.__dict__ = dict through the __dict__ descriptor its type resolves,
// when that is a built-in getset (a C setter, which runs no Python code);
// false otherwise.
bool set_dict(PyObject* obj, PyObject* dict) {
    static Name dict_name("__dict__");
    PyObject* descriptor = type_attribute(Py_TYPE(obj), dict_name);
    return descriptor && Py_TYPE(descriptor) == &PyGetSetDescr_Type &&
           Py_TYPE(descriptor)->tp_descr_set(descriptor, obj, dict) == 0;
}

// Tries attribute stores on an instance of a fresh class, whose attributes
// start in its inline values (3.13 on): whether they are heard as they are,
// or once __dict__ was set to itself. False when neither is.
bool trial_stores_are_heard() {
    Ref type = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O){}",
                                                "DictWatchTrial", reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    Ref instance = type ? Ref::steal(PyObject_CallNoArgs(type.get())) : Ref();
    Ref name = Ref::steal(instance ? PyUnicode_InternFromString("entry") : nullptr);
    if (!name || PyObject_SetAttr(instance.get(), name.get(), Py_None) < 0) return false;
    int heard = dict_watcher_hears_store(instance.get(), name.get(), Py_True, false);
    if (heard == 0) {
        heard = dict_watcher_hears_store(instance.get(), name.get(), Py_False, true);
        reset_dict_before_watching = heard == 1;
    }
    return heard == 1;
}

bool watch(PyObject* owner, PyObject* dict) {
    if (watcher_id == kNoWatcher || PyInterpreterState_Get() != watcher_interpreter) return false;
    if ((!reset_dict_before_watching || set_dict(owner, dict)) &&
        PyDict_Watch(watcher_id, dict) == 0)
        return true;
    PyErr_Clear();
    return false;
}

// Stops watching a dict that no record holds any more. It is alive: a
// watched dict is forgotten when it is freed.
void unwatch_unless_held(PyObject* dict, const DictEntries* leaving) {
    for (std::size_t i = 0; i < record_count; ++i)
        if (records[i] != leaving && records[i]->holds(dict)) return;
    if (PyDict_Unwatch(watcher_id, dict) < 0) PyErr_Clear();
}

#endif

}  // namespace

int dict_watcher_hears_store(PyObject* instance, PyObject* name, PyObject* value, bool reset_dict) {
#if PY_VERSION_HEX >= 0x030C0000
    if (watcher_id == kNoWatcher) {
        PyErr_SetString(PyExc_RuntimeError, "the package has no dict watcher");
        return -1;
    }
    Ref dict = exact_instance_dict(instance);
    if (!dict) {
        PyErr_SetString(PyExc_TypeError, "the instance has no __dict__ that is a dict");
        return -1;
    }
    if (reset_dict && !set_dict(instance, dict.get())) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "the type's __dict__ is no built-in descriptor");
        return -1;
    }
    if (PyDict_Watch(watcher_id, dict.get()) < 0) return -1;
    trial_dict = dict.get();
    trial_seen = false;
    const int stored = PyObject_SetAttr(instance, name, value);
    trial_dict = nullptr;
    unwatch_unless_held(dict.get(), nullptr);
    return stored < 0 ? -1 : trial_seen;
#else
    (void)instance;
    (void)name;
    (void)value;
    (void)reset_dict;
    PyErr_SetString(PyExc_NotImplementedError, "dict watchers are new in CPython 3.12");
    return -1;
#endif
}

void watch_dict_changes() {
#if PY_VERSION_HEX >= 0x030C0000
    if (watcher_id != kNoWatcher) return;
    const int id = PyDict_AddWatcher(on_dict_change);
    if (id < 0) {
        PyErr_Clear();
        return;
    }
    watcher_id = id;
    watcher_interpreter = PyInterpreterState_Get();
    if (trial_stores_are_heard()) return;
    PyErr_Clear();
    if (PyDict_ClearWatcher(id) < 0) PyErr_Clear();
    watcher_id = kNoWatcher;
#endif
}

void DictEntries::enlist() noexcept {
    // A record that finds no place is never watched, so it keeps nothing
    // between readings.
    if (record_count < kMaxRecords) records[record_count++] = this;
}

bool DictEntries::names_made() {
    if (name_objects_[count_ - 1]) return true;
    for (std::size_t i = 0; i < count_; ++i) {
        if (name_objects_[i]) continue;
        name_objects_[i] = names_[i]->get();
        if (!name_objects_[i]) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
}

std::size_t DictEntries::index_of(PyObject* key) const {
    for (std::size_t i = 0; i < count_; ++i)
        if (name_objects_[i] == key) return i;
    // An equal str that is another object (not interned) names the same entry.
    for (std::size_t i = 0; i < count_; ++i)
        if (name_objects_[i] && PyUnicode_Compare(key, name_objects_[i]) == 0) return i;
    return count_;
}

void DictEntries::notice_change(PyObject* dict, PyObject* key, Change change) {
    if (dict != dict_) return;
    if (change == Change::Freed) {
        dict_ = nullptr;
        watched_ = false;
    }
    if (change != Change::Entry && change != Change::KeySet) {
        read_ = 0;
        keys_checked_ = false;
        return;
    }
    if (!key || !PyUnicode_CheckExact(key)) {
        read_ = 0;
        if (change == Change::KeySet) keys_checked_ = false;
        return;
    }
    const std::size_t index = index_of(key);
    if (index < count_) read_ &= ~(std::uint32_t{1} << index);
}

bool DictEntries::begin_anew(PyObject* owner, PyObject* dict) {
    if (!kept_for(dict)) {
#if PY_VERSION_HEX >= 0x030C0000
        if (watched_) unwatch_unless_held(dict_, this);
        watched_ = watch(owner, dict);
#else
        (void)owner;
        version_ = unstable::dict_version(dict);
#endif
        dict_ = dict;
        read_ = 0;
        keys_checked_ = false;
    }
    if (!keys_checked_) keys_checked_ = names_made() && only_str_keys(dict);
    return keys_checked_;
}

PyObject* DictEntries::look_up(std::size_t index) {
    events::report("dict entry looked up");
    // Neither fails nor runs code: the key is an exact str with its hash
    // made, and so is every key of the dict.
    values_[index] = PyDict_GetItemWithError(dict_, name_objects_[index]);
    read_ |= std::uint32_t{1} << index;
    return values_[index];
}

int DictEntries::set(std::size_t index, PyObject* value) {
    if (PyDict_SetItem(dict_, name_objects_[index], value) < 0) return -1;
    // The watcher has forgotten the old value; the write was the only change.
#if PY_VERSION_HEX < 0x030C0000
    version_ = unstable::dict_version(dict_);
#endif
    values_[index] = value;
    read_ |= std::uint32_t{1} << index;
    return 0;
}

}  // namespace norla
