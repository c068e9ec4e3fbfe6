"""The serial log's transcript from the shell: ``quaverton-log`` (the console script of an
installed package), ``python -m quaverton.log`` (also ``python -m quaverton.log_cli``), with the
options, the output and the exit codes of ``scripts/quaverton-log``.

It sits on top of both halves: the file's name from ``quaverton.log`` (``default_log``), the
lines from ``quaverton.transcript`` (``print_log``). ``quaverton.log`` imports neither this
module nor the transcript, so reading the log as columns loads nothing of either; run as
``python -m quaverton.log`` it only hands over to ``main`` here.
"""
from __future__ import annotations

import os
import re
import sys
from typing import Dict, List, Optional, Sequence, Union

from .log import default_log, session_log
from .transcript import _QUERIES, print_log

__all__ = ["main", "script"]

_PROG = "python -m quaverton.log"
_USAGE = """usage: {prog} [--previous | --session N] [--port N] [--from T]
{indent}[--to T] [--queries collapse|hide|show] [FILE]

Prints the serial log of QuavertonMex (every frame sent to a controller and
every reply) as a readable transcript, one line per exchange, with position
replies decoded, time-outs and pauses marked (the same lines as
scripts/quaverton-log and quaverton.printLog in Octave).

  FILE         the log to read (default: Quaverton_SerialLog.txt in
               $USERPROFILE, else $HOME)
  --previous   read the previous session's log instead
               (Quaverton_SerialLog_previous.txt beside it; older ones are
               Quaverton_SerialLog_previous_<date>_<time>.txt)
  --session N  read an earlier session's log instead: -1 the one before (as
               --previous), -2 the one before that, and so on (0: this one)
  --port N     only the lines of COM<N> (give it again for more ports)
  --from T     only lines from T on; --to T only lines up to T. T is seconds
               since the unit was opened (12.5) or a wall-clock time
               (14:05, 14:05:30, 2026-12-31 14:05:30); an exchange that
               reaches into the range is printed whole, at its frame's time
  --queries Q  the routine position queries (the device where it was):
               collapse (the default: a run of them is one line with its
               count), hide, or show every one
  --help       this text

Examples:
  {prog}                      # the log of the current session
  {prog} --previous | less -S
  {prog} --session -3 --port 3
  {prog} --port 3 --from 14:05 --to 14:10
  {prog} ~/Desktop/Quaverton_SerialLog.txt > transcript.txt
"""
_NUMBER = re.compile(r"\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$")


def _seconds_or_text(value: str) -> Union[float, str]:
    """--from/--to: a plain number is seconds since the open, anything else a wall-clock time."""
    return float(value) if _NUMBER.match(value) else value


def main(argv: Optional[Sequence[str]] = None, *, prog: str = _PROG) -> int:
    """``python -m quaverton.log [--previous | --session N] [--port N] [--from T] [--to T]
    [--queries collapse|hide|show] [FILE]``: prints the serial log as a transcript.

    Args:
        argv: the arguments (default: ``sys.argv[1:]``).
        prog: the command's name in its help and its messages.

    Returns the exit code: 0 done (also for ``--help``), 1 the log cannot be read or decoded
    (a bad time), 2 a bad command line. Errors go to stderr.
    """
    args = list(sys.argv[1:] if argv is None else argv)
    name = "quaverton.log" if prog == _PROG else prog

    def bad(message: str) -> int:
        print(f"{name}: {message}", file=sys.stderr)
        return 2

    file = ""
    previous = False
    session: Optional[int] = None
    ports: List[int] = []
    limits: Dict[str, Union[None, float, str]] = {"from": None, "to": None}
    queries = "collapse"
    i = 0
    while i < len(args):
        arg = args[i]
        value = args[i + 1] if i + 1 < len(args) else ""
        takes_value = arg in ("--port", "--from", "--to", "--queries", "--session")
        if takes_value and not value:
            return bad(f"{arg} needs a value (see --help)")
        if arg in ("-h", "--help"):
            sys.stdout.write(_USAGE.format(prog=prog, indent=" " * len(f"usage: {prog} ")))
            return 0
        if arg == "--previous":
            previous = True
        elif arg == "--session":
            if not re.fullmatch(r"0|-[1-9][0-9]*", value):
                return bad("--session takes 0, -1 (the session before) or earlier")
            session = int(value)
        elif arg == "--port":
            if not value.isascii() or not value.isdigit():
                return bad("--port takes a port number")
            ports.append(int(value))
        elif arg in ("--from", "--to"):
            limits[arg[2:]] = _seconds_or_text(value)
        elif arg == "--queries":
            if value not in _QUERIES:
                return bad("--queries is collapse, hide or show")
            queries = value
        elif arg == "--":
            if i + 1 < len(args):
                file = args[i + 1]
            break
        elif arg.startswith("-"):
            return bad(f"unknown option {arg} (see --help)")
        else:
            if file:
                return bad("give at most one file (see --help)")
            file = arg
        i += 2 if takes_value else 1

    if previous and session is not None:
        return bad("--previous and --session do not go together (see --help)")
    if file and (previous or session is not None):
        return bad(f"{'--previous' if previous else '--session'} and a file do not go together "
                   f"(see --help)")
    if session is not None:
        try:
            path: str = str(session_log(session))
        except FileNotFoundError as err:
            print(f"{name}: {err}", file=sys.stderr)
            return 1
    elif not file:
        path = str(default_log(previous))
    else:
        path = file
    if not os.access(path, os.R_OK):
        print(f"{name}: cannot read {path}", file=sys.stderr)
        return 1
    out = sys.stdout
    # The transcript's µ is UTF-8 in a file or a pipe, as the Octave script writes it.
    if not out.isatty() and (out.encoding or "").lower().replace("-", "") != "utf8" \
            and hasattr(out, "reconfigure"):
        out.reconfigure(encoding="utf-8")
    try:
        print_log(path, port=ports or None, start=limits["from"], end=limits["to"],
                  queries=queries, file=out)
        out.flush()
    except BrokenPipeError:
        # The reader went away (| head): the rest is not wanted.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, out.fileno())
        return 0
    except (OSError, ValueError) as err:
        message = err.strerror if isinstance(err, OSError) and err.strerror else str(err)
        print(f"{name}: {message}" if not isinstance(err, OSError)
              else f"{name}: cannot read {path}: {message}", file=sys.stderr)
        return 1
    return 0


def script() -> int:
    """The console script ``quaverton-log`` that ``pip install`` puts on the ``PATH``: ``main``
    under that name."""
    return main(prog="quaverton-log")


if __name__ == "__main__":
    sys.exit(main())
