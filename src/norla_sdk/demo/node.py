"""Node identity from the environment and the directories below the root."""

import os

from norla_sdk.constants import variables


def show(root, out):
    out(f"node id        : {variables.get_node_id()!r}  (NODE_ID / RIVO_SIMULATION)")
    out(f"node type      : {variables.get_node_type()!r}  (NODE_TYPE)")
    saved = variables.NORLA_DIR
    variables.NORLA_DIR = root
    try:
        out(f"root           : {variables.get_norla_dir()}")
        log_dir = variables.get_log_dir()
        out(f"container dir  : {variables.get_container_dir()}  (created)")
        out(f"log dir        : {log_dir}  (exists: {os.path.isdir(log_dir)})")
        # Fixed at import from the default root: moving the root leaves it where it was.
        out(f"token file     : {variables.TOKEN_FILE}  (fixed at import; does not follow the root)")
    finally:
        variables.NORLA_DIR = saved
