// The interned names this module reads and calls, declared once for all its
// files.
#pragma once

#include "core/ref.hpp"

namespace norla::spillq {

// Each Name is an inline variable, so every file that includes this header shares the one object.
inline Name all_tasks_done_name("all_tasks_done");
inline Name append_name("append");
inline Name channel_name("RQ: ");
inline Name debug_name("debug");
// Not an attribute name: put passes it as the message to self.logger.warning when it throws the
// oldest element away.
inline Name discard_message("Throwing away element");
inline Name enter_name("__enter__");
inline Name get_logger_name("get_logger");
inline Name get_hook_name("_get");
inline Name init_name("__init__");
inline Name is_owned_name("_is_owned");
inline Name lock_name("_lock");
inline Name locked_name("locked");
inline Name logger_name("logger");
inline Name maxsize_name("maxsize");
// __module__ and __qualname__ are the two texts defined_by compares.
inline Name module_attr("__module__");
inline Name mutex_name("mutex");
inline Name genexpr_name("genexpr");
inline Name not_empty_name("not_empty");
inline Name notify_all_name("notify_all");
inline Name notify_name("notify");
inline Name popleft_name("popleft");
inline Name put_hook_name("_put");
inline Name release_name("release");
inline Name qsize_hook_name("_qsize");
inline Name qualname_attr("__qualname__");
inline Name genexpr_qualname("SpillQueue.drain_fast.<locals>.genexpr");
inline Name queue_class_name("Queue");
// Read both as the module global bound to the queue module and as the instance attribute
// self.queue.
inline Name queue_name("queue");
inline Name unfinished_name("unfinished_tasks");
inline Name waiters_name("_waiters");
inline Name warning_name("warning");

}  // namespace norla::spillq
