"""The node's identity (from the environment) and its directories below /norla.

Layout: NORLA_DIR/<node type>_<node id>/logs, joined with os.path.join.
Environment variables are read at every call, never cached. Rebinding the
module attribute NORLA_DIR moves the directories from the next call on;
TOKEN_FILE keeps the value computed at import.
"""

import os as os

NORLA_DIR: str
"""The root, "/norla". Rebind it on the module to move the directories."""
TOKEN_FILE: str
"""NORLA_DIR joined with ".token", fixed at import; never created or read."""

def get_node_id() -> str:
    """The node identifier: $RIVO_SIMULATION if set (even empty), else
    $NODE_ID, else "".

    Example:
        >>> os.environ["NODE_ID"] = "cam01"
        >>> get_node_id()
        'cam01'
    """

def get_node_type() -> str:
    """The node type: $NODE_TYPE if set (even empty), else "unknown".

    Example:
        >>> os.environ["NODE_TYPE"] = "edge"
        >>> get_node_type()
        'edge'
    """

def get_container_dir() -> str:
    """The node's container directory, created (with its parents) if missing.

    Returns:
        NORLA_DIR joined with get_node_type() + "_" + get_node_id(), e.g.
        "/norla/edge_cam01"; "/norla/unknown_" with no variables set. An
        absolute node type replaces the root (os.path.join's rule).

    Raises:
        PermissionError: the directory cannot be created (a non-root user
            and no writable /norla).
        FileExistsError: a file is in the way.
        OSError: other failures as the system reports them.

    Example:
        >>> get_container_dir()  # with NODE_TYPE=edge, NODE_ID=cam01
        '/norla/edge_cam01'
    """

def get_norla_dir() -> str:
    """The current value of NORLA_DIR ("/norla"); creates nothing.

    Example:
        >>> get_norla_dir()
        '/norla'
    """

def get_log_dir() -> str:
    """The node's log directory, created with the container directory.

    Returns:
        get_container_dir() joined with "logs", e.g. "/norla/edge_cam01/logs".

    Raises:
        PermissionError, FileExistsError, OSError: as get_container_dir.

    Example:
        >>> get_log_dir()  # with NODE_TYPE=edge, NODE_ID=cam01
        '/norla/edge_cam01/logs'
    """
