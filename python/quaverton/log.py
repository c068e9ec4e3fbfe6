"""The module's serial log as columns, and as a transcript (``python -m quaverton.log``).

The module writes every frame it sends to a controller and every reply into
``Quaverton_SerialLog.txt`` in the profile folder (``$USERPROFILE``, else ``$HOME``); see the
README's "Serial log". ``read_log`` reads it into one row per line that is not empty, with the
columns and the rules of the MATLAB decoder (``quaverton.decodeLog``) that are listed under
``read_log``.
"""
from __future__ import annotations

import argparse
import os
import re
import sys
from itertools import chain
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Union

import numpy as np

__all__ = ["read_log", "default_log", "main"]

_FRAME_MEANINGS = {
    ord("C"): "position query", ord("U"): "device list query", ord("K"): "version query",
    ord("I"): "select device", ord("M"): "move", ord("S"): "straight move",
    ord("O"): "open straight move", ord("F"): "finish straight move", ord("H"): "home",
    ord("Y"): "work position", ord("N"): "centre", 3: "interrupt",
}
_REPLY_MEANINGS = {
    ord("C"): "position", ord("U"): "device list", ord("K"): "version",
    ord("I"): "device selected", ord("M"): "acknowledgement", ord("H"): "acknowledgement",
    ord("Y"): "acknowledgement", ord("N"): "acknowledgement", 3: "acknowledgement",
    ord("O"): "acknowledgement", ord("F"): "acknowledgement",
}
# Frames that get no reply at all.
_NO_REPLY_EXPECTED = {ord("S")}

_BYTES = re.compile(r"#(\d{1,5}): (-?\d+\.\d+) ([<>])((?: [0-9A-Fa-f]{2})*)"
                    r"(?: \(late, (?:for the frame at (-?\d+\.\d+)|before any frame)"
                    r"(?:; \d+ bytes in all)?\))?$")
_TARGET = re.compile(r"X=(-?\d+(?:\.\d*)?) Y=(-?\d+(?:\.\d*)?) Z=(-?\d+(?:\.\d*)?)$")
_HEADER = re.compile(r"Version: ([^,]*), Time: (.*)$")
_LINE_BACK = re.compile(r"\$ Line back on COM(\d+) after (\d+(?:\.\d*)?) s down$")
_CLOSED = re.compile(r"\$ COM(\d+) closed at (-?\d+\.\d+) s$")
_LIMITS = re.compile(r"\$ Outside limits on COM(\d+): ")

COLUMNS = ["line", "text", "kind", "time", "port", "direction", "letter", "meaning", "bytes",
           "device", "steps", "um", "routine", "wait", "frame", "reply", "version", "opened"]


def default_log(previous: bool = False) -> Path:
    """``Quaverton_SerialLog.txt`` (or ``_previous``) in ``$USERPROFILE``, else ``$HOME``."""
    profile = os.environ.get("USERPROFILE") or os.environ.get("HOME") or "."
    name = "Quaverton_SerialLog_previous.txt" if previous else "Quaverton_SerialLog.txt"
    return Path(profile) / name


def _u32(b: bytes, at: int) -> int:
    return int.from_bytes(b[at:at + 4], "little")


_NAN3 = (np.nan, np.nan, np.nan)
_TEMPLATE = [0, "", "unreadable", np.nan, 0, " ", "", "", b"", np.nan, _NAN3, _NAN3, False,
             np.nan, -1, -1, "", ""]
(LINE, TEXT, KIND, TIME, PORT, DIRECTION, LETTER, MEANING, BYTES, DEVICE, STEPS, UM, ROUTINE,
 WAIT, FRAME, REPLY, VERSION, OPENED) = range(len(COLUMNS))
_STEP = 0.0625


def _decode(lines: Iterable[str]) -> List[list]:
    """The rows of the log, each a list in the order of COLUMNS."""
    rows: List[list] = []
    waiting: Dict[int, int] = {}       # port -> row of its frame still waiting for a reply
    frame_at: Dict[int, Dict[float, int]] = {}  # port -> frame time -> row
    last_answer: Dict[tuple, tuple] = {}  # (port, device) -> steps of its previous answer
    um_per_step: Dict[tuple, tuple] = {}  # (port, device) -> µm per microstep
    selected: Dict[int, int] = {}      # port -> device selected last
    last_move = -1                     # row of the latest move frame without a target
    pending_header: List[list] = []
    template = _TEMPLATE
    match_bytes = _BYTES.match
    frame_meanings, reply_meanings = _FRAME_MEANINGS, _REPLY_MEANINGS
    from_hex = bytes.fromhex
    c_letter, i_letter, k_letter, m_letter, s_letter = (ord(x) for x in "CIKMS")

    def u32s(data: bytes) -> tuple:
        return (float(int.from_bytes(data[1:5], "little")),
                float(int.from_bytes(data[5:9], "little")),
                float(int.from_bytes(data[9:13], "little")))

    def scaled(steps: tuple, key: tuple) -> tuple:
        f = um_per_step.get(key)
        if f is None:
            return (steps[0] * _STEP, steps[1] * _STEP, steps[2] * _STEP)
        return (steps[0] * f[0], steps[1] * f[1], steps[2] * f[2])

    for number, raw in enumerate(lines, start=1):
        line = raw.rstrip(" \t\r\n")
        if not line or line.isspace():
            continue
        if not (line.isascii() and line.isprintable()):
            line = "".join(c if 32 <= ord(c) <= 126 or c == "\t" else "?" for c in line)
        here = len(rows)
        r = template.copy()
        r[LINE] = number
        rows.append(r)
        first = line[0]
        m = match_bytes(line) if first == "#" else None
        if m:
            port, time, arrow, hexes, late = m.groups()
            port, time = int(port), float(time)
            data = from_hex(hexes)
            r[PORT], r[TIME], r[DIRECTION], r[BYTES] = port, time, arrow, data
            if arrow == ">":
                letter = data[0] if data else -1
                r[KIND] = "frame"
                r[LETTER] = chr(letter) if letter >= 0 else ""
                r[MEANING] = frame_meanings.get(letter, "unknown frame")
                if letter == c_letter:
                    pass
                elif letter == i_letter and len(data) >= 2:
                    r[DEVICE] = data[1]
                elif letter == m_letter or letter == s_letter:
                    device = selected.get(port, np.nan)
                    r[DEVICE] = device
                    if letter == m_letter and len(data) >= 13:
                        r[STEPS] = steps = u32s(data)
                        r[UM] = scaled(steps, (port, device))
                    last_move = here
                if pending_header:
                    for header in pending_header:
                        header[PORT] = port
                    pending_header = []
                frame_at.setdefault(port, {})[time] = here
                if letter not in _NO_REPLY_EXPECTED:
                    waiting[port] = here
                else:
                    waiting.pop(port, None)
                continue
            r[KIND] = "reply"
            if late is not None or line.endswith("before any frame)"):
                frame = frame_at.get(port, {}).get(float(late), -1) if late else -1
                r[MEANING], r[FRAME] = "late reply", frame
                if frame >= 0:
                    f = rows[frame]
                    r[LETTER] = f[LETTER]
                    if f[REPLY] < 0:
                        f[REPLY] = here
                continue
            frame = waiting.pop(port, -1)
            if frame < 0:
                r[MEANING] = "reply"
                continue
            f = rows[frame]
            letter = f[BYTES][0] if f[BYTES] else -1
            r[FRAME], r[LETTER] = frame, f[LETTER]
            r[MEANING] = reply_meanings.get(letter, "reply")
            f[REPLY] = here
            f[WAIT] = r[WAIT] = time - f[TIME]
            if letter == c_letter:
                if len(data) == 14 and data[13] == 0x0D and 1 <= data[0] <= 4:
                    device = data[0]
                    r[DEVICE] = device
                    r[STEPS] = steps = u32s(data)
                    key = (port, device)
                    r[UM] = scaled(steps, key)
                    if last_answer.get(key) == steps:
                        r[ROUTINE] = f[ROUTINE] = True
                    last_answer[key] = steps
            elif (letter == i_letter or letter == k_letter) and data:
                r[DEVICE] = data[0]  # the device selected; for K, the active device
                selected[port] = data[0]
            continue
        r[TEXT] = line
        if line == "$ Timeout" or line == "$ Serial Error":
            r[KIND] = "timeout" if line == "$ Timeout" else "serial error"
            r[MEANING] = "no reply" if line == "$ Timeout" else "serial error"
            if here >= 1:
                before = rows[here - 1]
                frame = -1
                if before[KIND] == "frame":
                    frame = here - 1
                elif before[KIND] == "reply":
                    frame = before[FRAME]
                if frame >= 0:
                    f = rows[frame]
                    r[FRAME], r[PORT], r[LETTER] = frame, f[PORT], f[LETTER]
                    if waiting.get(f[PORT]) == frame:
                        waiting.pop(f[PORT])
            continue
        m = _TARGET.match(line) if first == "X" else None
        if m:
            um = (float(m.group(1)), float(m.group(2)), float(m.group(3)))
            r[KIND], r[MEANING], r[UM] = "target", "move target", um
            if last_move >= 0:
                f = rows[last_move]
                r[FRAME] = last_move
                r[PORT], r[LETTER], r[DEVICE] = f[PORT], f[LETTER], f[DEVICE]
                f[UM] = um
                steps = f[STEPS]
                if steps is not _NAN3:
                    r[STEPS] = steps
                    key = (f[PORT], f[DEVICE])
                    known = um_per_step.get(key, (_STEP, _STEP, _STEP))
                    um_per_step[key] = tuple(u / n if n > 0 else k
                                             for u, n, k in zip(um, steps, known))
                last_move = -1
            continue
        m = _HEADER.match(line) if first == "V" else None
        if m:
            r[KIND], r[MEANING], r[TIME] = "header", "session start", 0.0
            r[VERSION], r[OPENED] = m.group(1), m.group(2).strip()
            pending_header.append(r)
            continue
        m = _LINE_BACK.match(line) if first == "$" else None
        if m:
            r[KIND], r[MEANING] = "line back", "line back"
            r[PORT], r[WAIT] = int(m.group(1)), float(m.group(2))
            continue
        m = _CLOSED.match(line) if first == "$" else None
        if m:
            r[KIND], r[MEANING] = "close", "unit closed"
            r[PORT], r[TIME] = int(m.group(1)), float(m.group(2))
            continue
        m = _LIMITS.match(line) if first == "$" else None
        if m:
            # A reading outside a device's safe box, or a hand move the boxes kept back: its
            # time is that of the line before it on the same port.
            r[KIND], r[MEANING], r[PORT] = "limits", "outside limits", int(m.group(1))
            if here >= 1 and rows[here - 1][PORT] == r[PORT]:
                r[TIME] = rows[here - 1][TIME]
            continue
        r[MEANING] = "unreadable line"
    return rows


def read_log(path: Optional[Union[str, os.PathLike]] = None, *, port=None,
             start: Optional[float] = None, end: Optional[float] = None,
             queries: str = "show", as_frame: Optional[bool] = None):
    """Reads the serial log: one row per line that is not empty.

    Args:
        path: the log (default: ``default_log()``, this session's).
        port: keep the lines of these ports (3 for COM3, or a list).
        start, end: keep the lines from ``start`` up to ``end``, in seconds since the unit was
            opened (the ``time`` column).
        queries: ``'show'`` every row, ``'hide'`` the routine position queries (those whose
            answer shows the device where the port's previous answer had it) and their replies,
            ``'collapse'`` the same rows as ``'hide'`` here (the transcript counts them).
            The default shows every row.
        as_frame: a pandas DataFrame (default when pandas is installed), else a dict of NumPy
            columns.

    Columns: ``line`` (number in the file), ``text`` (the line, for lines other than frames and
    replies), ``kind`` ('header', 'frame', 'reply', 'timeout', 'serial error', 'target',
    'line back', 'close', 'limits', 'unreadable'), ``time``, ``port``, ``direction`` ('>' sent, '<' received),
    ``letter`` (the frame's letter; for a reply, its frame's), ``meaning`` ('position query',
    'move', 'position', 'acknowledgement', 'no reply', 'late reply', ...), ``bytes``, ``device``,
    ``steps`` and ``um`` (X, Y, Z: position replies, moves and their target lines; a move's µm
    from the target line the module writes after it), ``routine``, ``wait`` (seconds from a
    frame to its reply), ``frame`` (for a reply, timeout or target line: the row of its frame,
    -1 none), ``reply`` (for a frame: the row of its reply), ``version`` and ``opened``
    (headers). Rows refer to rows of the whole file, before any filter.

    Which line belongs to which frame: a reply to the port's frame still waiting for one; a late
    reply line to the port's frame at the time its note names; ``$ Timeout`` and
    ``$ Serial Error`` to the frame (or the reply) just before them; a target line to the latest
    move.
    """
    if path is None:
        path = default_log()
    with open(path, "r", encoding="ascii", errors="replace", newline="") as handle:
        rows = _decode(handle)
    n = len(rows)
    out: Dict[str, np.ndarray] = {}
    for k, name in enumerate(COLUMNS):
        values = [r[k] for r in rows]
        if name in ("steps", "um"):
            out[name] = np.fromiter(chain.from_iterable(values), float, 3 * n).reshape(n, 3)
        elif name in ("line", "port", "frame", "reply"):
            out[name] = np.array(values, np.int64)
        elif name in ("time", "wait", "device"):
            out[name] = np.array(values, float)
        elif name == "routine":
            out[name] = np.array(values, bool)
        else:
            out[name] = np.array(values, object)
    keep = np.ones(n, bool)
    if port is not None:
        keep &= np.isin(out["port"], np.atleast_1d(port))
    if start is not None:
        keep &= ~(out["time"] < start)
    if end is not None:
        keep &= ~(out["time"] > end)
    if queries not in ("show", "hide", "collapse"):
        raise ValueError("queries is 'collapse', 'hide' or 'show'")
    if queries != "show":
        keep &= ~out["routine"]
    if not keep.all():
        out = {name: values[keep] for name, values in out.items()}
    if as_frame is None or as_frame:
        try:
            import pandas as pd
        except ImportError:
            if as_frame:
                raise
            return out
        frame = {name: list(v) if v.ndim > 1 else v for name, v in out.items()}
        return pd.DataFrame(frame)
    return out


def _hex(data: bytes) -> str:
    return " ".join(f"{b:02X}" for b in data)


def transcript(log: Dict[str, np.ndarray], queries: str = "collapse") -> Iterable[str]:
    """The lines of a transcript of ``read_log(..., as_frame=False)``: one per exchange."""
    n = len(log["line"])
    routine_run = 0
    for k in range(n):
        kind = log["kind"][k]
        if log["routine"][k] and queries == "collapse":
            if kind == "frame":
                routine_run += 1
            continue
        if routine_run:
            yield f"{'':>10}  ({routine_run} position queries, the device where it was)"
            routine_run = 0
        t = log["time"][k]
        where = f"COM{log['port'][k]}" if log["port"][k] else ""
        stamp = f"{t:10.3f}" if not np.isnan(t) else f"{'':10}"
        if kind == "frame":
            text = f"{stamp} {where:>6} > {log['meaning'][k]}"
            if not np.isnan(log["um"][k][0]):
                u = log["um"][k]
                text += f" to [{u[0]:.2f} {u[1]:.2f} {u[2]:.2f}] µm"
            if log["meaning"][k] == "select device":
                text += f" {log['device'][k]}"
            yield text + f"  [{_hex(log['bytes'][k])}]"
        elif kind == "reply":
            text = f"{stamp} {where:>6} < {log['meaning'][k]}"
            if log["meaning"][k] == "position" and not np.isnan(log["um"][k][0]):
                u = log["um"][k]
                text += f": device {log['device'][k]} at [{u[0]:.2f} {u[1]:.2f} {u[2]:.2f}] µm"
            if not np.isnan(log["wait"][k]):
                text += f" after {log['wait'][k]:.3f} s"
            yield text
        elif kind == "target":
            continue  # shown with its move
        elif kind == "header":
            yield f"--- session start ({log['version'][k]}, {log['opened'][k]})"
        else:
            yield f"{stamp} {where:>6}   {log['meaning'][k]}"
    if routine_run:
        yield f"{'':>10}  ({routine_run} position queries, the device where it was)"


def main(argv: Optional[List[str]] = None) -> int:
    """``python -m quaverton.log [--previous] [--port N] [--from T] [--to T]
    [--queries collapse|hide|show] [FILE]``: prints the log as a transcript."""
    parser = argparse.ArgumentParser(prog="python -m quaverton.log",
                                     description="Prints QuavertonMex's serial log as a "
                                                 "transcript, one line per exchange.")
    parser.add_argument("file", nargs="?", help="the log (default: this session's)")
    parser.add_argument("--previous", action="store_true", help="the previous session's log")
    parser.add_argument("--port", type=int, action="append", help="only COM<N> (repeatable)")
    parser.add_argument("--from", dest="start", type=float, help="seconds since the open")
    parser.add_argument("--to", dest="end", type=float, help="seconds since the open")
    parser.add_argument("--queries", choices=("collapse", "hide", "show"), default="collapse")
    args = parser.parse_args(argv)
    if args.file and args.previous:
        parser.error("--previous and a file do not go together")
    path = args.file or default_log(args.previous)
    try:
        log = read_log(path, port=args.port, start=args.start, end=args.end, queries="show",
                       as_frame=False)
    except OSError as err:
        print(f"quaverton.log: cannot read {path}: {err.strerror}", file=sys.stderr)
        return 1
    if args.queries == "hide":
        log = {name: values[~log["routine"]] for name, values in log.items()}
    try:
        for line in transcript(log, args.queries):
            print(line)
    except BrokenPipeError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
