"""Command line of norla_sdk: ``python -m norla_sdk COMMAND`` (or ``norla-sdk COMMAND``)."""

import argparse
import json
import logging
import os
import sys

PROG = "norla-sdk"
EXIT_FAILURE = 1
EXIT_BAD_INPUT = 2
# 128 + SIGINT: what a shell reports for a command that Ctrl-C ended.
EXIT_INTERRUPTED = 130
DEFAULT_PICTURE = "norla-demo.png"

EPILOG = (
    "exit status: 0 done; 1 failed (directories that cannot be created, no usable OpenCV binding, "
    "standard output that cannot be written); 2 bad input (an unknown or empty argument, "
    "an unreadable or invalid file, a picture that cannot be written); 130 interrupted (Ctrl-C)"
)
OPENCV_MISSING = (
    "OpenCV's Python binding (cv2) is not installed: "
    'pip install "norla_sdk[opencv]", or install a system binding such as python3-opencv'
)


class BadInput(Exception):
    """Input the command cannot use: one error line, exit status 2."""


class Failure(Exception):
    """The command could not do its work: one error line, exit status 1."""


class OutputFailed(Exception):
    """Standard output could not be written: one error line, exit status 1.

    Not an OSError: no command's handling of its own files can take it for
    theirs, and argparse, which ignores an OSError from printing its help or
    version on 3.11+, lets it through.
    """

    def __init__(self, error):
        super().__init__(error)
        self.error = error


class _GuardedOutput:
    """sys.stdout while a command runs: a failed write raises OutputFailed."""

    def __init__(self, stream):
        # None when the process started with standard output closed (>&-):
        # it asked for no output, so what is printed goes nowhere.
        self.stream = stream

    def write(self, text):
        if self.stream is None:
            return len(text)
        try:
            return self.stream.write(text)
        except OSError as exc:
            raise OutputFailed(exc) from None

    def flush(self):
        if self.stream is None:
            return
        try:
            self.stream.flush()
        except OSError as exc:
            raise OutputFailed(exc) from None

    def __getattr__(self, name):
        return getattr(self.stream, name)


class _Parser(argparse.ArgumentParser):
    # One line instead of argparse's usage block: the command's --help has the rest.
    def error(self, message):
        self.exit(EXIT_BAD_INPUT, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def _path(text):
    # An empty path would quietly mean the current folder (an empty --root
    # creates ./unknown_ there).
    if not text:
        raise argparse.ArgumentTypeError("must not be empty")
    return text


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


def _json_excerpt(value, limit=40):
    text = json.dumps(value)
    return text if len(text) <= limit else text[: limit - 3] + "..."


def _log_to_stderr():
    # The modules log through the package's standard loggers and print nothing
    # until someone configures them; a command shows their lines.
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("%(levelname)s %(name)s: %(message)s"))
    package = logging.getLogger("norla_sdk")
    package.addHandler(handler)
    package.setLevel(logging.INFO)


def _import_opencv():
    # The base install has no OpenCV (it is an extra), so its absence is an
    # expected state of the environment, not a bug to show a traceback for.
    try:
        import cv2  # noqa: F401
    except ImportError as exc:
        if isinstance(exc, ModuleNotFoundError) and exc.name == "cv2":
            raise Failure(OPENCV_MISSING) from None
        # Installed but unusable: a system library or a module it needs is missing.
        raise Failure(f"OpenCV's Python binding (cv2) cannot be imported: {exc}") from None


def _make_node_directories(root):
    """The container and log directories below root, created; Failure when impossible."""
    from norla_sdk.constants import variables

    saved = variables.NORLA_DIR
    variables.NORLA_DIR = root
    try:
        return variables.get_container_dir(), variables.get_log_dir()
    except OSError as exc:
        raise Failure(f"cannot create {exc.filename or root}: {_reason(exc)}") from None
    finally:
        variables.NORLA_DIR = saved


def run_demo_command(args):
    _import_opencv()
    from norla_sdk.demo import picture, run_demo

    # Every check comes before the picture is written, so a failed run leaves
    # no file behind; the picture itself comes before the long output.
    if args.root is not None:
        _make_node_directories(args.root)
    output = os.path.abspath(args.output)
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
        configured = config.get("base_model")
        # Empty values mean "not configured"; any other non-string is a mistake
        # the detection itself would only report in the interpreter's words.
        if configured and not isinstance(configured, str):
            raise BadInput(
                f'{args.config}: "base_model" must be a string such as "yolov5", not {_json_excerpt(configured)}'
            )
    # Folders above the file say nothing about the model: /mnt/ssd/rtdetr_l.pth
    # is an RT-DETR, not an SSD.
    model_name = os.path.basename(args.model_name.rstrip(os.sep)) or args.model_name
    _log_to_stderr()
    if config is None:
        print(archsense.detect_model_architecture(model_name))
    else:
        print(archsense.check_model_architecture(config, model_name))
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
        container, log_dir = _make_node_directories(root)

    def state(path):
        if os.path.isdir(path):
            return "exists" if existed.get(path) else "created"
        return "missing; --create creates it"

    print(f"node id       : {node_id!r}  (RIVO_SIMULATION, else NODE_ID)")
    print(f"node type     : {node_type!r}  (NODE_TYPE)")
    print(f"root          : {root}")
    print(f"container dir : {container}  ({state(container)})")
    print(f"log dir       : {log_dir}  ({state(log_dir)})")
    token = variables.TOKEN_FILE
    # The token's path is fixed when the module is imported, from the default
    # root; applications that move the root still read it there.
    moved = os.path.normpath(os.path.dirname(token)) != os.path.normpath(root)
    print(f"token file    : {token}" + ("  (fixed at import: does not follow --root)" if moved else ""))
    return 0


def build_parser():
    from norla_sdk import __version__

    parser = _Parser(
        prog=PROG,
        description="The norla_sdk native core from the command line.",
        epilog=EPILOG,
    )
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
    # Not required here: main() names an unknown option before a missing command.
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)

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
        type=_path,
        help="node root to create directories under (default: a temporary folder; "
        "pass /norla to use the real root)",
    )
    demo.add_argument(
        "--output",
        metavar="PATH",
        type=_path,
        default=DEFAULT_PICTURE,
        help=f"where to write the picture, as PNG (default: {DEFAULT_PICTURE} in the current folder)",
    )
    demo.set_defaults(run=run_demo_command)

    arch = commands.add_parser(
        "arch",
        help="the architecture of a model, from its name and optionally its configuration",
        description="Print the architecture identifier of a model: check_model_architecture with "
        "the configuration when --config is given, else detect_model_architecture from the name. "
        "The name is the file or directory name without the folders above it. "
        "The module's log lines go to standard error.",
        epilog=EPILOG,
    )
    arch.add_argument(
        "model_name",
        metavar="MODEL_NAME",
        help="model file or directory name, e.g. yolov5s.pt; of a path only the last part counts "
        "(/mnt/ssd/rtdetr_l.pth is read as rtdetr_l.pth)",
    )
    arch.add_argument(
        "--config",
        metavar="FILE.json",
        type=_path,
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
    env.add_argument("--root", metavar="DIR", type=_path, help="the node root instead of /norla")
    env.set_defaults(run=run_env_command)
    parser.command_parsers = commands.choices
    return parser


def _owner_of(unknown, words, parser, command):
    """The parser whose --help explains the unknown arguments: the command's,
    unless one of them came before the command's name."""
    if command is None:
        return parser
    before = words[: words.index(command)] if command in words else words
    if any(word in before for word in unknown):
        return parser
    return parser.command_parsers[command]


def _run(argv):
    words = sys.argv[1:] if argv is None else list(argv)
    parser = build_parser()
    args, unknown = parser.parse_known_args(words)
    if unknown:
        owner = _owner_of(unknown, words, parser, args.command)
        owner.error(f"unrecognized arguments: {' '.join(unknown)}")
    if args.command is None:
        parser.error("the following arguments are required: COMMAND")
    try:
        return args.run(args)
    except BadInput as exc:
        print(f"{PROG} {args.command}: error: {exc}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except Failure as exc:
        print(f"{PROG} {args.command}: error: {exc}", file=sys.stderr)
        return EXIT_FAILURE


def _error_line(text):
    print(f"{PROG}: {text}", file=sys.stderr)


def _discard_standard_output():
    # What is still buffered goes nowhere, so the interpreter's own flush at
    # exit neither fails again nor prints a message of its own.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def main(argv=None):
    output = _GuardedOutput(sys.stdout)
    sys.stdout = output
    try:
        try:
            return _run(argv)
        finally:
            # Inside the outer try, so that a failure to write what is still
            # buffered is reported like any other failed write; argparse's
            # exits for --help and --version pass through here too.
            output.flush()
    except OutputFailed as failed:
        sys.stdout = output.stream
        _discard_standard_output()
        # The reader went away (norla-sdk demo | head -1): as the signal
        # module's documentation recommends, no more output and no message.
        if not isinstance(failed.error, BrokenPipeError):
            _error_line(f"error: cannot write to standard output: {_reason(failed.error)}")
        return EXIT_FAILURE
    except KeyboardInterrupt:
        _error_line("interrupted")
        return EXIT_INTERRUPTED
    finally:
        sys.stdout = output.stream


if __name__ == "__main__":
    sys.exit(main())
