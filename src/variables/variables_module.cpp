// norla_sdk.constants.variables: the node's identity from the environment and
// its directory layout below the root, created on demand.
#include "core/module.hpp"
#include "core/calls.hpp"
#include "core/globals.hpp"

namespace norla::variables {
namespace {

// The attribute, key and global names the functions below read; os, NORLA_DIR and the getters are
// found in the module's namespace when each function runs.
Name os_name("os"), environ_name("environ"), path_name("path"), join_name("join"), makedirs_name("makedirs"),
    get_name("get"), norla_dir_name("NORLA_DIR"), get_node_id_name("get_node_id"),
    get_node_type_name("get_node_type"), get_container_dir_name("get_container_dir"), exist_ok_name("exist_ok");

// os.environ.get(key, default), with os read from the module namespace now.
Ref environ_get(const Call& call, const char* key, PyObject* fallback) {
    Ref environ = global_attribute(call, os_name, environ_name);
    // The key string is made only once environ was read; failing either returns an empty Ref.
    Ref key_obj = Ref::steal(environ ? PyUnicode_FromString(key) : nullptr);
    if (!key_obj) return Ref();
    return norla::call_method(environ.get(), get_name, {key_obj.get(), fallback});
}

// os.path.join(head, tail), with os.path read from the module's os at each call.
Ref path_join(const Call& call, PyObject* head, PyObject* tail) {
    Ref path = global_attribute(call, os_name, path_name);
    if (!path) return Ref();
    return norla::call_method(path.get(), join_name, {head, tail});
}

// os.makedirs(directory, exist_ok=True); errors propagate unchanged.
bool make_directories(const Call& call, PyObject* directory) {
    Ref makedirs = global_attribute(call, os_name, makedirs_name);
    if (!makedirs) return false;
    return bool(norla::call_with_keywords(makedirs.get(), {directory}, {{&exist_ok_name, Py_True}}));
}

// Calls the name's current binding in the module globals with no arguments, so a getter rebound
// there is the one that container_dir and get_log_dir use.
Ref call_global(const Call& call, Name& name) {
    Ref function = lookup_global(call.globals(), name);
    return function ? norla::call(function.get(), {}) : Ref();
}

PyObject* get_node_id(const Call& call) {
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty) return nullptr;
    // NODE_ID is always looked up; RIVO_SIMULATION, when present (even empty), wins.
    Ref node_id = environ_get(call, "NODE_ID", empty.get());
    if (!node_id) return nullptr;
    // Example: NODE_ID=7 with no RIVO_SIMULATION gives "7"; RIVO_SIMULATION set to "" gives ""
    // whatever NODE_ID is; neither set gives "".
    return environ_get(call, "RIVO_SIMULATION", node_id.get()).release();
}

PyObject* get_node_type(const Call& call) {
    // Used only when NODE_TYPE is unset; a NODE_TYPE set to the empty string is returned as is.
    Ref unknown = Ref::steal(PyUnicode_FromString("unknown"));
    if (!unknown) return nullptr;
    return environ_get(call, "NODE_TYPE", unknown.get()).release();
}

Ref container_dir(const Call& call) {
    Ref node_id = call_global(call, get_node_id_name);
    // get_node_type runs only after get_node_id succeeded.
    Ref node_type = Ref::steal(node_id ? call_global(call, get_node_type_name).release() : nullptr);
    if (!node_type) return Ref();
    // format(value, ""): an exact str is kept as it is, and a non-str from a rebound getter still
    // becomes text.
    Ref type_text = Ref::steal(PyObject_Format(node_type.get(), nullptr));
    Ref id_text = Ref::steal(type_text ? PyObject_Format(node_id.get(), nullptr) : nullptr);
    if (!id_text) return Ref();
    // Example: type "robot" and id "7" give "robot_7"; with neither variable set the name is
    // "unknown_".
    Ref name = Ref::steal(PyUnicode_FromFormat("%U_%U", type_text.get(), id_text.get()));
    // NORLA_DIR is looked up at each call, so rebinding it in the module moves the directory, e.g.
    // "/norla/robot_7".
    Ref root = Ref::steal(name ? lookup_global(call.globals(), norla_dir_name).release() : nullptr);
    Ref directory = root ? path_join(call, root.get(), name.get()) : Ref();
    // The directory is made on every call before its path is returned; an existing one is no
    // error.
    if (!directory || !make_directories(call, directory.get())) return Ref();
    return directory;
}

PyObject* get_container_dir(const Call& call) { return container_dir(call).release(); }

PyObject* get_norla_dir(const Call& call) {
    return lookup_global(call.globals(), norla_dir_name).release();
}

PyObject* get_log_dir(const Call& call) {
    // Goes through the module's get_container_dir, which makes the container directory first; logs
    // is then made below it, e.g. "/norla/robot_7/logs".
    Ref container = call_global(call, get_container_dir_name);
    Ref logs = Ref::steal(container ? PyUnicode_FromString("logs") : nullptr);
    Ref directory = logs ? path_join(call, container.get(), logs.get()) : Ref();
    if (!directory || !make_directories(call, directory.get())) return nullptr;
    return directory.release();
}

const FunctionSpec kGetNodeId{"get_node_id", "get_node_id", nullptr, get_node_id, nullptr,
                              ResultCheck::StrOrNone};
const FunctionSpec kGetNodeType{"get_node_type", "get_node_type", nullptr, get_node_type, nullptr,
                                ResultCheck::StrOrNone};
const FunctionSpec kGetContainerDir{"get_container_dir", "get_container_dir", nullptr, get_container_dir, nullptr, ResultCheck::StrOrNone};
// No result check: get_norla_dir returns whatever NORLA_DIR is bound to, of any type.
const FunctionSpec kGetNorlaDir{"get_norla_dir", "get_norla_dir", nullptr, get_norla_dir};
const FunctionSpec kGetLogDir{"get_log_dir", "get_log_dir", nullptr, get_log_dir, nullptr,
                              ResultCheck::StrOrNone};

PyModuleDef module_def = module_definition("norla_sdk.constants.variables",
                                                "\nEnvironment Values\n\n"
    "Note that NODE_ID and NODE_TYPE environment variables are passed from the Fleetwarden.\n\n"
    "Use these constant values in your containers to make your code simple!\n\n");

bool module_body(PyObject* module) {
    if (!bind(module, "os", norla::import_module("os"))) return false;
    // The root is bound before TOKEN_FILE is built from it.
    if (!bind(module, "NORLA_DIR", Ref::steal(PyUnicode_FromString("/norla")))) return false;
    // Fixed at import from the root just bound; later rebinding of NORLA_DIR leaves it alone.
    Ref os = Ref::borrow(PyDict_GetItemString(PyModule_GetDict(module), "os"));
    Ref root = Ref::borrow(PyDict_GetItemString(PyModule_GetDict(module), "NORLA_DIR"));
    Ref path = norla::get_attr(os.get(), path_name);
    Ref token = Ref::steal(PyUnicode_FromString(".token"));
    if (!path || !token) return false;
    // Example: the root "/norla" gives TOKEN_FILE "/norla/.token".
    if (!bind(module, "TOKEN_FILE", norla::call_method(path.get(), join_name, {root.get(), token.get()})))
        return false;
    return bind_function(module, kGetNodeId) && bind_function(module, kGetNodeType) &&
           bind_function(module, kGetContainerDir) && bind_function(module, kGetNorlaDir) &&
           bind_function(module, kGetLogDir);
}

}  // namespace
}  // namespace norla::variables

PyMODINIT_FUNC PyInit_variables(void) {
    return norla::run_module_init(&norla::variables::module_def, norla::variables::module_body);
}
