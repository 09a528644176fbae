// Logging through the module attribute `logger`, read afresh at every call so
// that rebinding it redirects later messages.
#pragma once

#include "core/calls.hpp"
#include "core/globals.hpp"

namespace norla::archsense {

inline norla::Name logger_name("logger"), warning_name("warning"), info_name("info");

// logger.<level>(compose()): the logger and its method are fetched before the
// message is composed, as `logger.warning(f"...")` evaluates; the logger's
// result is ignored and its exceptions propagate. `compose` returns a Ref.
template <class Compose>
bool log_message(PyObject* globals, norla::Name& level, Compose compose) {
    norla::Ref logger = norla::lookup_global(globals, logger_name);
    norla::Ref method = logger ? norla::get_attr(logger.get(), level) : norla::Ref();
    norla::Ref message = method ? compose() : norla::Ref();
    return message && norla::call(method.get(), {message.get()});
}

}  // namespace norla::archsense
