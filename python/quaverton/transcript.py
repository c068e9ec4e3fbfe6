"""The serial log as a readable transcript: ``print_log``; from the shell
``python -m quaverton.log`` (``quaverton.log_cli``, also as ``python -m quaverton.transcript``).

One line per exchange, as ``quaverton.printLog`` prints it in MATLAB and Octave (and so
``scripts/quaverton-log``), byte for byte: the wall-clock time (from the unit's header, to the
second), the port, the frame's time (seconds since that unit was opened), what the frame asked
for and, after ``->``, what came of it with the time from the frame to its reply::

    11:26:19  COM3    2.076 s  move device 1 to X=12000.00 Y=11000.00 Z=5000.00 µm (192000 176000 80000 steps) -> acknowledged after 0.926 s

Position replies show the device, its position in µm and in microsteps, and how far it moved
since the previous report of that device on that unit ("moved by": a change without a move frame
before it is a move made by hand on the controller). A run of routine position queries (the
device where it was) is one line with its count, unless asked otherwise. Pauses of more than a
second between two lines of a unit, beyond the module's own wait for a reply that never came,
get a line of their own (``COM3  -- 1.475 s without a line --``); so do a unit's open
(``=== ... ===``), its close, a line that is back after being down, a safe box's limits, lines
that belong to no frame and lines that cannot be read.

The transcript is made from the columns of ``quaverton.read_log`` (see there for their
meaning); ``print_log`` reads them itself when given a file.
"""
from __future__ import annotations

import os
import re
import sys
from typing import IO, Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import log as _log

__all__ = ["transcript", "print_log"]

Columns = Mapping[str, Any]
"""What ``read_log`` returns: a dict of NumPy columns or a pandas DataFrame."""

_QUERIES = ("collapse", "hide", "show")
# The columns the transcript reads.
_NEEDED = ("line", "text", "kind", "time", "clock", "port", "unit", "letter", "meaning", "bytes",
           "device", "steps", "um", "flags", "speed", "status", "routine", "wait", "frame",
           "reply", "late", "version", "opened")
_WIDE = {"steps": 3, "um": 3, "um_per_step": 3, "flags": 4}
# Frames whose reply the module waits 10 s for (home, work position, centre); 2 s for the rest.
_LONG_WAIT = ("H", "Y", "N")
_WAITED = ("no reply", "serial error", "acknowledged after the wait")
# Date numbers (days since year 0, as MATLAB counts them) of 1970-01-01.
_EPOCH_DAY = 719529
# The powers of ten a time's digits are read with (C's pow, as Octave takes them).
_POWERS = {p: 10.0 ** p for p in range(-3, 13)}


# --- columns ------------------------------------------------------------------------------------

def _columns(log: Columns) -> Dict[str, np.ndarray]:
    """The columns as NumPy arrays (a DataFrame's 2-D columns stacked back into matrices)."""
    out: Dict[str, np.ndarray] = {}
    missing = [name for name in _NEEDED if name not in log]
    if missing:
        raise ValueError("not the columns of quaverton.read_log: no " + ", ".join(missing))
    for name in log.keys() if hasattr(log, "keys") else log:
        values = log[name]
        if hasattr(values, "to_numpy"):
            values = values.to_numpy()
        if name in _WIDE:
            values = np.asarray(values)
            if values.dtype == object:
                values = (np.stack([np.asarray(v, float) for v in values]) if len(values)
                          else np.empty((0, _WIDE[name])))
            values = np.asarray(values, float).reshape(-1, _WIDE[name])
        out[name] = np.asarray(values)
    for name in ("frame", "reply", "late", "port", "unit", "line"):
        out[name] = out[name].astype(np.int64)
    for name in ("time", "device", "speed", "wait"):
        out[name] = out[name].astype(float)
    out["routine"] = out["routine"].astype(bool)
    out["clock"] = np.asarray(out["clock"], "datetime64[us]")
    return out


def _logged_times(t: np.ndarray) -> np.ndarray:
    """Times as the Octave decoder reads them from their text, digit by digit (the sum of each
    digit times its power of ten, left to right), so that every comparison and sum of times
    comes out as there to the last bit. Times with more than three decimals stay as they are."""
    t = np.array(t, float)
    ok = np.isfinite(t) & (np.abs(t) < 1e12)
    ms = np.round(t[ok] * 1000.0)
    three = np.abs(t[ok] * 1000.0 - ms) < 1e-6
    idx = np.flatnonzero(ok)[three]
    a = np.abs(ms[three]).astype(np.int64)
    whole, frac = a // 1000, a % 1000
    acc = np.zeros(len(a))
    for p in range(12, -1, -1):
        acc = acc + ((whole // 10 ** p) % 10) * _POWERS[p]
    for p, d in ((-1, frac // 100), (-2, (frac // 10) % 10), (-3, frac % 10)):
        acc = acc + d * _POWERS[p]
    t[idx] = np.where(ms[three] < 0, -acc, acc)
    return t


def _date_numbers(clock: np.ndarray, time: np.ndarray, frame: np.ndarray) -> np.ndarray:
    """The clock as the Octave decoder's date numbers (days), NaN for none: the header's date
    number plus the time over 86400, computed as there (the last bits decide which second a
    line shows and which lines a wall-clock range keeps). A line without a time of its own (a
    time-out, a target) has its frame's."""
    out = np.full(len(clock), np.nan)
    ok = ~np.isnat(clock) & np.isfinite(time)
    us = clock[ok].astype(np.int64)
    t = time[ok]
    header = np.round(us / 1e6 - t).astype(np.int64)        # whole seconds, as headers give
    day, sod = np.divmod(header, 86400)
    h = (sod // 3600).astype(float)
    mi = ((sod % 3600) // 60).astype(float)
    s = (sod % 60).astype(float)
    days = (day + _EPOCH_DAY).astype(float) + (h + (mi + s / 60.0) / 60.0) / 24.0
    out[ok] = days + t / 86400.0
    rest = np.flatnonzero(~np.isnat(clock) & ~ok)
    framed = rest[frame[rest] >= 0]
    out[framed] = out[frame[framed]]
    alone = rest[frame[rest] < 0]
    out[alone] = clock[alone].astype(np.int64) / 86400e6 + _EPOCH_DAY
    return out


def _seconds_of_day(days: np.ndarray) -> np.ndarray:
    """Whole seconds since midnight of each date number (-1 for none), as the transcript shows
    them."""
    out = np.full(len(days), -1, np.int64)
    ok = np.isfinite(days)
    d = days[ok]
    # A date number of a whole second lies up to some 1e-5 s below it; the log's times are
    # whole milliseconds, so half of one decides no second wrongly.
    out[ok] = np.floor((d - np.floor(d)) * 86400.0 + 5e-4).astype(np.int64)
    return out


# --- filters of columns already read ------------------------------------------------------------

def _filter(c: Dict[str, np.ndarray], port: Any, start: Any, end: Any) -> Dict[str, np.ndarray]:
    """The rows of these ports and times, kept by ``read_log``'s own filters (an exchange
    whole), with the row columns renumbered to the rows kept."""
    ports, start, end = _log._options(port, start, end, "show")
    if ports is None and start is None and end is None:
        return c
    days = _date_numbers(c["clock"], c["time"], c["frame"])
    return _log._renumbered(c, _log._kept({**c, "clock": days}, ports, start, end, "show"))


# --- the text of one row ------------------------------------------------------------------------

def _num(x: float, fmt: str) -> str:
    """A float in a printf format, with NaN and Inf written as MATLAB writes them."""
    text = fmt % x
    if not np.isfinite(x):
        text = text.replace("nan", "NaN").replace("inf", "Inf")
    return text


def _int(x: float) -> str:
    """A number as MATLAB's %d writes it: whole numbers as integers, others as %g."""
    if np.isfinite(x) and x == int(x):
        return str(int(x))
    return _num(x, "%g")


def _hex(data: bytes) -> str:
    return data.hex(" ").upper()


def _port_name(port: int) -> str:
    return f"COM{port}" if port > 0 else "COM?"


def _device_text(device: float) -> str:
    return "the selected device" if np.isnan(device) else f"device {_int(device)}"


def _position_text(um: np.ndarray, steps: np.ndarray) -> str:
    return "X=%s Y=%s Z=%s µm (%s %s %s steps)" % (
        _num(um[0], "%.2f"), _num(um[1], "%.2f"), _num(um[2], "%.2f"),
        _int(steps[0]), _int(steps[1]), _int(steps[2]))


class _Log:
    """The columns the transcript reads, with the few derived ones it needs, and the text of
    each kind of row."""

    def __init__(self, c: Dict[str, np.ndarray]):
        self.c = c
        self.n = len(c["line"])
        self.time = _logged_times(c["time"])
        self.secs = _seconds_of_day(_date_numbers(c["clock"], self.time, c["frame"]))
        self.kind, self.status, self.meaning = c["kind"], c["status"], c["meaning"]
        self.port, self.unit = c["port"], c["unit"]
        self.frame, self.reply, self.late = c["frame"], c["reply"], c["late"]
        self.device, self.wait = c["device"], c["wait"]
        self.letter, self.bytes = c["letter"], c["bytes"]
        self._next_in_unit: Optional[np.ndarray] = None

    def clock_text(self, k: int) -> str:
        s = self.secs[k]
        if s < 0:
            return " " * 8
        return "%02d:%02d:%02d" % (s // 3600, (s % 3600) // 60, s % 60)

    def prefix(self, k: int) -> str:
        """'11:26:19  COM3    2.076 s  ' for row k."""
        return "%s  %-6s%s s  " % (self.clock_text(k), _port_name(self.port[k]),
                                   _num(self.time[k], "%7.3f"))

    def header(self, k: int) -> str:
        opened, version, port = self.c["opened"][k], self.c["version"][k], self.port[k]
        status = self.status[k]
        if status == "opened":
            return f"=== {opened}  COM{port} opened (module {version}) ==="
        if status == "no controller":
            return f"=== {opened}  an open of COM{port} found no controller (module {version}) ==="
        return (f"=== {opened}  an open that sent nothing: its port did not open "
                f"(module {version}) ===")

    def target(self, k: int) -> str:
        steps = self.c["steps"][k]
        if np.isnan(steps).any():
            return f"? (frame too short: {_hex(self.bytes[k])})"
        return _position_text(self.c["um"][k], steps)

    def frame_text(self, k: int) -> str:
        """What frame k asked for."""
        meaning = self.meaning[k]
        if meaning == "select device":
            d = self.device[k]
            return "select device (no number)" if np.isnan(d) else f"select device {_int(d)}"
        if meaning == "move":
            return f"move {_device_text(self.device[k])} to {self.target(k)}"
        if meaning == "straight move":
            return (f"straight move of {_device_text(self.device[k])} at speed "
                    f"{_int(self.c['speed'][k])} to {self.target(k)}")
        if meaning == "interrupt":
            return "interrupt (stop every move)"
        if meaning == "unknown frame":
            return f"unknown frame {_hex(self.bytes[k])}"
        return meaning

    def more_of_unit(self, k: int) -> bool:
        """Whether a line of row k's unit (other than its close) follows row k."""
        if self._next_in_unit is None:
            rows = np.flatnonzero((self.unit > 0) & (self.kind != "close"))
            rows = rows[np.argsort(self.unit[rows], kind="stable")]
            nxt = np.full(self.n, -1, np.int64)
            same = self.unit[rows[1:]] == self.unit[rows[:-1]]
            nxt[rows[:-1][same]] = rows[1:][same]
            self._next_in_unit = nxt
        return self.unit[k] > 0 and self._next_in_unit[k] >= 0

    def outcome(self, k: int, position: str) -> str:
        """What came of frame k."""
        r = self.reply[k]
        status = self.status
        late_bytes = ""
        if r >= 0 and status[r] == "late":
            # Bytes that came after the wait: a move's acknowledgement, or a reply that came late.
            if self.late[k] != r:
                late_bytes = " (%s came later, read at %s s)" % (
                    _hex(self.bytes[r]), _num(self.time[r], "%.3f"))
            r = -1
        if r < 0:
            st = status[k]
            if st == "no reply":
                if not late_bytes and self.letter[k] in ("M", "H", "Y", "N"):
                    return "no reply (no acknowledgement came later either)"
                return "no reply" + late_bytes
            if st == "acknowledged after the wait":
                a = self.late[k]
                where = ""
                if a >= 0 and status[a] == "late":
                    where = "; the acknowledgement was read at %s s" % _num(self.time[a], "%.3f")
                elif a >= 0:
                    where = ("; the acknowledgement came ahead of the reply at %s s"
                             % _num(self.time[a], "%.3f"))
                wait = 10 if self.letter[k] in _LONG_WAIT else 2
                return (f"acknowledged only after the module's {wait} s wait (the move took "
                        f"longer{where})")
            if st == "serial error":
                return "serial error (the read failed)"
            if st == "no reply expected":
                if self.meaning[k] == "straight move":
                    return "no acknowledgement (progress is read, not logged)"
                return "no reply expected"
            if self.more_of_unit(k):
                return "no reply line before the port's next frame"
            return "(nothing more in the log)"
        after = "after %s s" % _num(self.wait[r], "%.3f")
        data = self.bytes[r]
        if status[k] == "serial error":
            return f"serial error (the read failed) {after}, having read {_hex(data)}"
        if position:
            return position
        expected = ""
        if status[r] == "not a position":
            return f"no position (shifted: the module asked again) {after}: {_hex(data)}"
        if status[r] == "incomplete":
            return f"incomplete reply {after}: {_hex(data)} ({len(data)} bytes)"
        if status[r] == "too long":
            expected = f" (too long: {_hex(data)})"
        meaning = self.meaning[r]
        flags = self.c["flags"][r]
        if meaning == "device list" and not np.isnan(flags).any() and len(data):
            connected = " ".join(str(d + 1) for d in np.flatnonzero(flags != 0)) or "none"
            text = f"connected devices: {connected} (count {data[0]}) {after}"
        elif meaning == "version" and len(data) >= 3:
            text = "firmware %X.%02X, device %s active %s" % (data[2], data[1],
                                                             _int(self.device[r]), after)
        elif meaning == "device selected":
            text = f"device {_int(self.device[r])} selected {after}"
        elif data == b"\r" and meaning != "device list":
            text = "acknowledged " + after
        else:
            text = f"reply {_hex(data)} {after}"
        return text + expected


# --- the transcript -----------------------------------------------------------------------------

def _gaps(lg: _Log, rows: np.ndarray) -> np.ndarray:
    """Seconds without a line before each of `rows` (a unit's frames and loose replies, sorted
    by unit and row): NaN unless more than 1 s beyond what the module may have waited for a
    reply that never came (2 s; 10 s for home, work position and centre)."""
    g = np.full(len(rows), np.nan)
    if len(rows) < 2:
        return g
    prev, cur = rows[:-1], rows[1:]
    same = lg.unit[prev] == lg.unit[cur]
    last = lg.time[prev].copy()
    # A reply counts where it came before the line: a move's late acknowledgement may come
    # after the next frames.
    answered = (lg.reply[prev] >= 0) & (lg.reply[prev] < cur)
    last[answered] = lg.time[lg.reply[prev[answered]]]
    waited = np.isin(lg.status[prev], _WAITED) & ~answered
    allowance = np.where(waited, np.where(np.isin(lg.letter[prev], _LONG_WAIT), 10.0, 2.0), 0.0)
    with np.errstate(invalid="ignore"):
        quiet = lg.time[cur] - last - allowance
        long = same & (quiet > 1)
    g[1:][long] = lg.time[cur[long]] - last[long]
    return g


def _positions(lg: _Log) -> Tuple[np.ndarray, np.ndarray]:
    """For every position query answered by a position: 'position', or for the few rows that
    are not printed in bulk the whole outcome; '' for the other rows. And how far the device
    moved since the previous report of it on that unit (NaN: no report before)."""
    c = lg.c
    n = lg.n
    text = np.full(n, "", object)
    moved_all = np.full((n, 3), np.nan)
    f = np.flatnonzero((lg.kind == "frame") & (lg.reply >= 0))
    r = lg.reply[f]
    use = ((lg.meaning[r] == "position") & np.isfinite(c["steps"][r]).all(axis=1)
           & (lg.status[f] != "serial error"))
    f, r = f[use], r[use]
    if not len(f):
        return text, moved_all
    dev = lg.device[r]
    moved = np.full((len(r), 3), np.nan)
    valid = ~np.isnan(dev) & (dev >= 1) & (dev <= 4)
    rv = r[valid]
    order = np.lexsort((rv, lg.device[rv], lg.unit[rv]))
    rs = rv[order]
    same = np.r_[False, (lg.unit[rs[1:]] == lg.unit[rs[:-1]])
                 & (lg.device[rs[1:]] == lg.device[rs[:-1]])]
    d = np.full((len(rs), 3), np.nan)
    at = np.flatnonzero(same)
    d[at] = c["um"][rs[at]] - c["um"][rs[at - 1]]
    dv = np.empty_like(d)
    dv[order] = d
    moved[valid] = dv
    moved_all[f] = moved
    with np.errstate(invalid="ignore"):
        show = (np.abs(moved) >= 0.005).any(axis=1)
    text[f] = "position"
    odd = np.flatnonzero((lg.status[r] != "complete") | np.isnan(dev) | (lg.secs[f] < 0)
                         | (lg.port[f] <= 0))
    for k in odd:
        rk = r[k]
        t = "%s at %s after %s s" % (_device_text(dev[k]),
                                     _position_text(c["um"][rk], c["steps"][rk]),
                                     _num(lg.wait[rk], "%.3f"))
        if show[k]:
            t += ", moved by %s %s %s µm" % tuple(_num(v, "%+.2f") for v in moved[k])
        if lg.status[rk] == "incomplete":
            t += " (13 bytes: old firmware)"
        elif lg.status[rk] == "too long":
            t += f" (too long: {_hex(lg.bytes[rk])})"
        text[f[k]] = t
    return text, moved_all


def _position_lines(lg: _Log, rows: np.ndarray, moved: np.ndarray, outcome: np.ndarray
                    ) -> List[str]:
    """The lines of the position queries `rows`, each answered by a position."""
    if not len(rows):
        return []
    c = lg.c
    r = lg.reply[rows]
    secs = lg.secs[rows]
    dev, um, steps, wait = lg.device[r], c["um"][r], c["steps"][r], lg.wait[r]
    with np.errstate(invalid="ignore"):
        show = (np.abs(moved) >= 0.005).any(axis=1)
    complete = lg.status[r] == "complete"
    plain = (complete & (secs >= 0) & (lg.port[rows] > 0) & ~np.isnan(dev)
             & np.isfinite(um).all(axis=1) & np.isfinite(wait))
    head = ("%02d:%02d:%02d  COM%-3d%7.3f s  position query -> device %d at "
            "X=%.2f Y=%.2f Z=%.2f µm (%d %d %d steps) after %.3f s")
    by = head + ", moved by %+.2f %+.2f %+.2f µm"
    # One row of numbers per line (%d takes the whole numbers as they are).
    args = np.column_stack([secs // 3600, (secs % 3600) // 60, secs % 60, lg.port[rows],
                            lg.time[rows], dev, um, steps, wait, moved]).tolist()
    lines = [(by % tuple(a) if sh else head % tuple(a[:13])) if ok
             else lg.prefix(k) + "position query -> " + outcome[k]
             for a, ok, sh, k in zip(args, plain.tolist(), show.tolist(), rows.tolist())]
    return lines


def transcript(log: Columns, queries: str = "collapse") -> List[str]:
    """The lines of the transcript of `log` (the columns of ``read_log``), without newlines.

    Args:
        log: what ``quaverton.read_log`` returned (a dict of columns or a DataFrame), read
            with every routine query in it (``queries='show'``, its default here).
        queries: the routine position queries (those whose answer shows the device where it
            was): ``'collapse'`` prints each run of them (a unit's, unbroken by any other of its
            lines, of one device) as one line with its count, ``'hide'`` leaves them out,
            ``'show'`` prints each.

    Raises:
        ValueError: `queries` is none of those, or `log` lacks columns of ``read_log``.
    """
    if queries not in _QUERIES:
        raise ValueError("queries is 'collapse', 'hide' or 'show'")
    lg = _Log(_columns(log))
    n = lg.n
    if n == 0:
        return []
    kind, status, frame, reply, unit = lg.kind, lg.status, lg.frame, lg.reply, lg.unit
    rows_all = np.arange(n)
    is_frame = kind == "frame"
    is_reply = kind == "reply"
    loose = is_reply & (frame < 0)
    stray = np.isin(kind, ("timeout", "serial error", "target")) & (frame < 0)
    line_back = kind == "line back"
    # Late bytes read after their frame already had its reply (or its acknowledgement ahead of
    # the next reply): printed on their own.
    late_own = is_reply & (status == "late") & (frame >= 0)
    lo = np.flatnonzero(late_own)
    late_own[lo] = reply[frame[lo]] != lo

    # The routine position queries: hidden, or each run of them (per unit, unbroken by any other
    # line of that unit, of one device) as one line.
    routine = is_frame & lg.c["routine"]
    run_head = np.full(n, -1, np.int64)     # for every routine query, the first of its run
    run_last = np.full(n, -1, np.int64)     # on a run's first query: its last one
    unit_lines = np.flatnonzero((is_frame | loose) & (unit > 0))
    unit_lines = unit_lines[np.argsort(unit[unit_lines], kind="stable")]
    gap = _gaps(lg, unit_lines)
    sizes = np.zeros(n, np.int64)
    if queries == "collapse" and len(unit_lines):
        ul = unit_lines
        r = routine[ul]
        same = np.r_[False, unit[ul[1:]] == unit[ul[:-1]]]
        reply_device = np.full(n, np.nan)
        has = reply >= 0
        reply_device[has] = lg.device[reply[has]]
        dev = reply_device[ul]
        cont = (r & np.r_[False, r[:-1]] & same & np.isnan(gap)
                & np.r_[False, dev[1:] == dev[:-1]])
        starts = r & ~cont
        run_id = np.cumsum(starts) - 1
        heads = ul[starts]
        run_head[ul[r]] = heads[run_id[r]]
        last_of = np.full(len(heads), -1, np.int64)
        np.maximum.at(last_of, run_id[r], ul[r])
        run_last[heads] = last_of
        np.add.at(sizes, run_head[ul[r]], 1)
    gap_text: Dict[int, str] = {}
    for k, g in zip(unit_lines[~np.isnan(gap)].tolist(), gap[~np.isnan(gap)].tolist()):
        gap_text[k] = "%-6s-- %.3f s without a line --" % (_port_name(lg.port[k]), g)
    # The line-back line says how long the port was down: no gap line beside it.
    for k in frame[line_back & (frame >= 0)].tolist():
        gap_text.pop(k, None)

    position, moved = _positions(lg)
    out: Dict[int, str] = {}

    # Frames, in the common case in bulk: a position query answered by a position.
    pf = np.flatnonzero(is_frame & (position != ""))
    if queries == "show":
        one = pf
    elif queries == "hide":
        one = pf[~routine[pf]]
    else:
        one = pf[~routine[pf] | ((run_head[pf] == pf) & (run_last[pf] == pf))]
    out.update(zip(one.tolist(), _position_lines(lg, one, moved[one], position)))
    if queries == "collapse":
        heads = np.flatnonzero((run_head == rows_all) & (run_last != rows_all) & (run_last >= 0))
        for k in heads.tolist():
            r = reply[k]
            d = lg.device[r] if r >= 0 else np.nan
            um = lg.c["um"][r] if r >= 0 else np.full(3, np.nan)
            steps = lg.c["steps"][r] if r >= 0 else np.full(3, np.nan)
            out[k] = "%s%d position queries to %s s -> %s at rest at %s" % (
                lg.prefix(k), sizes[k], _num(lg.time[run_last[k]], "%.3f"), _device_text(d),
                _position_text(um, steps))
    printed = np.zeros(n, bool)
    printed[list(out)] = True
    skip = routine & (queries != "show") & ~printed

    # Everything else, one at a time: these are few.
    rest = ((is_frame | loose | (kind == "header") | stray | (kind == "unreadable") | late_own
             | line_back | (kind == "close") | (kind == "limits")) & ~printed & ~skip)
    text = lg.c["text"]
    for k in np.flatnonzero(rest).tolist():
        if late_own[k]:
            out[k] = "%sbytes that came after the reply to the frame at %s s: %s" % (
                lg.prefix(k), _num(lg.time[frame[k]], "%.3f"), _hex(lg.bytes[k]))
            continue
        kk = kind[k]
        if kk == "header":
            out[k] = lg.header(k)
        elif kk == "unreadable":
            shown = text[k]
            if len(shown) > 120:
                shown = f"{shown[:100]}... ({len(shown)} characters)"
            out[k] = f"unreadable line {lg.c['line'][k]}: {shown}"
        elif kk == "line back":
            out[k] = ("%sthe line is back after %s s down (its frames failed meanwhile; they "
                      "are not in the log)" % (lg.prefix(k), _num(lg.wait[k], "%.3f")))
        elif kk == "close":
            out[k] = f"{lg.prefix(k)}{_port_name(lg.port[k])} closed"
        elif kk == "limits":
            tail = re.sub(r"^\$ Outside limits on COM\d+: ", "", text[k])
            out[k] = f"{lg.prefix(k)}{_port_name(lg.port[k])} outside its limits: {tail}"
        elif kk in ("timeout", "serial error", "target"):
            out[k] = f"line {lg.c['line'][k]} belongs to no frame: {text[k]}"
        elif kk == "reply":
            out[k] = lg.prefix(k) + "reply no frame was waiting for: " + _hex(lg.bytes[k])
        else:
            out[k] = lg.prefix(k) + lg.frame_text(k) + " -> " + lg.outcome(k, position[k])

    # Gap lines go before their line (unless that line is not printed).
    lines: List[str] = []
    for k in sorted(out):
        g = gap_text.get(k)
        if g is not None:
            lines.append(g)
        lines.append(out[k])
    return lines


def print_log(source: Union[None, str, "os.PathLike[str]", Columns] = None, *,
              session: Optional[int] = None, port: Union[None, int, Sequence[int]] = None,
              start: Any = None, end: Any = None, queries: str = "collapse",
              file: Optional[IO[str]] = None) -> None:
    """Prints the serial log as a transcript (see ``transcript``), one line per exchange.

    Args:
        source: the log file (default: this session's, ``quaverton.log.default_log()``), or
            the columns ``read_log`` returned.
        session: instead of a source, the log of an earlier session in the profile folder: -1
            the one before, -2 the one before that, ... (0 this one's;
            ``quaverton.log.session_log``).
        port: only the lines of these ports (3 for COM3, or a list).
        start, end: only the lines from `start` on and up to `end`: seconds since the unit was
            opened, or a wall-clock time (text such as '14:05', '14:05:30',
            '2026-12-31 14:05:30', or a ``datetime.datetime``). An exchange that reaches into
            the range is printed whole, at its frame's time.
        queries: ``'collapse'``, ``'hide'`` or ``'show'`` the routine position queries.
        file: where to print (default: ``sys.stdout``).

    Raises:
        ValueError: a bad option, also a time that is none (``start='25:99'``), said before
            the file is read.
        OSError: the file cannot be read (``FileNotFoundError`` also for a session that the
            folder keeps no log of).
    """
    if queries not in _QUERIES:
        raise ValueError("queries is 'collapse', 'hide' or 'show'")
    if source is None or isinstance(source, (str, os.PathLike)):
        columns = _log.read_log(source, session=session, port=port, start=start, end=end,
                                queries="show", as_frame=False)
    elif session is not None:
        raise ValueError("give the columns of read_log or a session, not both")
    else:
        columns = _filter(_columns(source), port, start, end)
    lines = transcript(columns, queries)
    if lines:
        (sys.stdout if file is None else file).write("\n".join(lines) + "\n")


if __name__ == "__main__":
    # python -m quaverton.transcript, as python -m quaverton.log: the command line is
    # quaverton.log_cli's.
    from quaverton.log_cli import main
    sys.exit(main())
