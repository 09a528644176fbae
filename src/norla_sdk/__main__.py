"""Command line of norla_sdk: ``python -m norla_sdk COMMAND`` (or ``norla-sdk COMMAND``)."""

import argparse
import json
import logging
import os
import sys

PROG = "norla-sdk"
EXIT_FAILURE = 1
EXIT_BAD_INPUT = 2
DEFAULT_PICTURE = "norla-demo.png"

EPILOG = "exit status: 0 done, 1 failed (e.g. directories could not be created), 2 bad input"


class BadInput(Exception):
    """Input the command cannot use: one error line, exit status 2."""


class Failure(Exception):
    """The command could not do its work: one error line, exit status 1."""


class _Parser(argparse.ArgumentParser):
    # One line instead of argparse's usage block: the command's --help has the rest.
    def error(self, message):
        self.exit(EXIT_BAD_INPUT, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def _reason(exc):
    return exc.strerror or str(exc)


def _read_json(path):
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except OSError as exc:
        raise BadInput(f"cannot read {path}: {_reason(exc)}") from None
    except UnicodeDecodeError as exc:
        raise BadInput(f"cannot read {path}: not UTF-8 text (byte {exc.start})") from None
    try:
        return json.loads(text)
    except json.JSONDecodeError as exc:
        raise BadInput(f"{path} is not valid JSON: {exc.msg} at line {exc.lineno} column {exc.colno}") from None


def _log_to_stderr():
    # The modules log through the package's standard loggers and print nothing
    # until someone configures them; a command shows their lines.
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("%(levelname)s %(name)s: %(message)s"))
    package = logging.getLogger("norla_sdk")
    package.addHandler(handler)
    package.setLevel(logging.INFO)


def run_demo_command(args):
    from norla_sdk.demo import picture, run_demo

    output = os.path.abspath(args.output)
    # Written first, so that an unusable path fails before the long output.
    try:
        picture.write(output)
    except OSError as exc:
        raise BadInput(f"cannot write the picture to {output}: {_reason(exc)}") from None
    status = run_demo(root=args.root)
    print("== Picture")
    print(f"wrote {output}")
    print(f"  {picture.WIDTH}x{picture.HEIGHT} PNG: the candidate boxes before suppression (left) and the")
    print("  detections multiclass_nms keeps (right), coloured by class, with their scores")
    return status


def run_arch_command(args):
    from norla_sdk.detection import archsense

    config = None
    if args.config is not None:
        config = _read_json(args.config)
        if not isinstance(config, dict):
            raise BadInput(f"{args.config} must hold a JSON object, not {type(config).__name__}")
    _log_to_stderr()
    if config is None:
        print(archsense.detect_model_architecture(args.model_name))
        return 0
    try:
        architecture = archsense.check_model_architecture(config, args.model_name)
    except TypeError as exc:  # a "base_model" that is not a string
        raise BadInput(f"{args.config}: \"base_model\" must be a string ({exc})") from None
    print(architecture)
    return 0


def run_env_command(args):
    from norla_sdk.constants import variables

    if args.root is not None:
        variables.NORLA_DIR = args.root
    node_id = variables.get_node_id()
    node_type = variables.get_node_type()
    root = variables.get_norla_dir()
    # The module's layout, computed here so that nothing is created without --create.
    container = os.path.join(root, f"{node_type}_{node_id}")
    log_dir = os.path.join(container, "logs")
    existed = {path: os.path.isdir(path) for path in (container, log_dir)}
    if args.create:
        try:
            container = variables.get_container_dir()
            log_dir = variables.get_log_dir()
        except OSError as exc:
            raise Failure(f"cannot create {exc.filename or root}: {_reason(exc)}") from None

    def state(path):
        if os.path.isdir(path):
            return "exists" if existed.get(path) else "created"
        return "missing; --create creates it"

    print(f"node id       : {node_id!r}  (RIVO_SIMULATION, else NODE_ID)")
    print(f"node type     : {node_type!r}  (NODE_TYPE)")
    print(f"root          : {root}")
    print(f"container dir : {container}  ({state(container)})")
    print(f"log dir       : {log_dir}  ({state(log_dir)})")
    print(f"token file    : {variables.TOKEN_FILE}")
    return 0


def build_parser():
    from norla_sdk import __version__

    parser = _Parser(
        prog=PROG,
        description="The norla_sdk native core from the command line.",
        epilog=EPILOG,
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True

    demo = commands.add_parser(
        "demo",
        help="show every module at work on realistic input, and draw the suppression",
        description="Show every module at work on realistic input, and write a PNG picture of a "
        "street scene's candidate boxes before and after non-maximum suppression.",
        epilog=EPILOG,
    )
    demo.add_argument(
        "--root",
        metavar="DIR",
        help="node root to create directories under (default: a temporary folder; "
        "pass /norla to use the real root)",
    )
    demo.add_argument(
        "--output",
        metavar="PATH",
        default=DEFAULT_PICTURE,
        help=f"where to write the picture, as PNG (default: {DEFAULT_PICTURE} in the current folder)",
    )
    demo.set_defaults(run=run_demo_command)

    arch = commands.add_parser(
        "arch",
        help="the architecture of a model, from its name and optionally its configuration",
        description="Print the architecture identifier of a model: check_model_architecture with "
        "the configuration when --config is given, else detect_model_architecture from the name. "
        "The module's log lines go to standard error.",
        epilog=EPILOG,
    )
    arch.add_argument("model_name", metavar="MODEL_NAME", help="model file or directory name, e.g. yolov5s.pt")
    arch.add_argument(
        "--config",
        metavar="FILE.json",
        help='the model\'s configuration: a JSON object, e.g. {"base_model": "yolov5"}',
    )
    arch.set_defaults(run=run_arch_command)

    env = commands.add_parser(
        "env",
        help="the node's identity and directories",
        description="Print the node identifier and type (from RIVO_SIMULATION, NODE_ID and NODE_TYPE) "
        "and the node's directories. Nothing is created without --create.",
        epilog=EPILOG,
    )
    env.add_argument("--create", action="store_true", help="create the container and log directories")
    env.add_argument("--root", metavar="DIR", help="the node root instead of /norla")
    env.set_defaults(run=run_env_command)
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except BadInput as exc:
        print(f"{PROG} {args.command}: error: {exc}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except Failure as exc:
        print(f"{PROG} {args.command}: error: {exc}", file=sys.stderr)
        return EXIT_FAILURE


if __name__ == "__main__":
    sys.exit(main())
