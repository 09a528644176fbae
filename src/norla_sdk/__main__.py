"""Command line of norla_sdk: ``python -m norla_sdk demo`` (or ``norla-sdk demo``)."""

import argparse
import sys


def main(argv=None):
    parser = argparse.ArgumentParser(prog="norla-sdk", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    demo = commands.add_parser("demo", help="show every module at work on realistic input")
    demo.add_argument(
        "--root",
        metavar="DIR",
        help="node root to create directories under (default: a temporary folder; "
        "pass /norla to use the real root)",
    )
    args = parser.parse_args(argv)

    from norla_sdk.demo import run_demo

    return run_demo(root=args.root)


if __name__ == "__main__":
    sys.exit(main())
