"""The module's serial log as columns: ``read_log``. The transcript made from them is
``quaverton.transcript``'s; from the shell, ``python -m quaverton.log`` prints it (the command
line is ``quaverton.log_cli``'s).

The module writes every frame it sends to a controller and every reply into
``Quaverton_SerialLog.txt`` in the profile folder (``$USERPROFILE``, else ``$HOME``); see the
README's "Serial log". ``read_log`` reads it into one row per line that is not empty, with the
columns and the rules of the MATLAB decoder (``quaverton.decodeLog``), row for row the same
values; they are listed under ``read_log``.

The decoder works on all lines at once with NumPy (an hour of eight units, some 270,000 lines,
takes a fraction of a second); only the rare lines of text (headers, targets, '$' notes) and the
odd damaged line are read one at a time. Its working arrays go as soon as they have served, so
that its peak memory stays under three times that of a plain read and split of the file, the
columns it returns included (``bench/log/bench_read_log_memory.py``).
"""
from __future__ import annotations

import datetime as _dt
import math
import numbers
import os
import re
import sys
from pathlib import Path
from typing import Dict, Optional, Union

import numpy as np

__all__ = ["read_log", "default_log", "session_log"]

COLUMNS = ["line", "text", "kind", "time", "clock", "port", "unit", "direction", "letter",
           "meaning", "bytes", "device", "steps", "um", "um_per_step", "firmware", "flags",
           "speed", "status", "routine", "wait", "frame", "reply", "late", "version", "opened"]

# Kinds of line, as codes while decoding (0 is not used).
_KINDS = ["", "header", "frame", "reply", "timeout", "serial error", "target", "unreadable",
          "bytes", "line back", "close", "limits"]
(_K_HEADER, _K_FRAME, _K_REPLY, _K_TIMEOUT, _K_SERIAL, _K_TARGET, _K_UNREADABLE, _K_BYTES,
 _K_LINE_BACK, _K_CLOSE, _K_LIMITS) = range(1, len(_KINDS))

# What a line means (0: nothing).
_MEANINGS = ["", "position query", "device list query", "version query", "select device", "move",
             "straight move", "open straight move", "finish straight move", "home",
             "work position", "centre", "interrupt", "unknown frame", "position", "device list",
             "version", "device selected", "acknowledgement", "reply", "no reply",
             "acknowledged after the wait", "incomplete reply", "serial error", "move target",
             "session start", "open failed", "unreadable line", "late reply", "line back",
             "unit closed", "outside limits"]
_M = {name: k for k, name in enumerate(_MEANINGS) if name}

# What became of a frame, a reply or a unit (0: nothing).
_STATUSES = ["", "answered", "incomplete reply", "no reply", "acknowledged after the wait",
             "serial error", "no reply expected", "not in the log", "complete", "incomplete",
             "too long", "unexpected", "opened", "no controller", "port not opened", "late",
             "not a position"]
_S = {name: k for k, name in enumerate(_STATUSES) if name}

# Frame letters and their meanings.
_FRAME_MEANING = np.full(256, _M["unknown frame"], np.int16)
for _code, _name in zip(b"CUKIMSOFHYN", ["position query", "device list query", "version query",
                                         "select device", "move", "straight move",
                                         "open straight move", "finish straight move", "home",
                                         "work position", "centre"]):
    _FRAME_MEANING[_code] = _M[_name]
_FRAME_MEANING[3] = _M["interrupt"]
_EXPECTS = np.zeros(256, bool)      # frames the controller answers
_EXPECTS[list(b"CUKIMOFHYN") + [3]] = True
_ACKED_AT_END = np.zeros(256, bool)  # frames acknowledged when the motion ends
_ACKED_AT_END[list(b"MHYN")] = True
_DEVICE = np.zeros(256, bool)
_DEVICE[1:5] = True
_C, _U, _K, _I, _MV, _S_ = (ord(x) for x in "CUKIMS")

_STEP = 0.0625
_KNOWN_STEPS = (0.0625, 0.078125)   # µm per microstep of the usual devices
_LONGEST = 64 + 3 * 257             # the longest line the module writes
_PIECE = 4096                      # lines of frames and replies taken apart at once

_LATE_NOTE = re.compile(rb"\(late, (?:for the frame at (-?\d+\.\d+)|before any frame)"
                        rb"(?:; \d+ bytes in all)?\)")
_LINE_BACK = re.compile(r"\$ Line back on COM(\d+) after (\d+(?:\.\d*)?) s down", re.ASCII)
_CLOSED = re.compile(r"\$ COM(\d+) closed at (-?\d+\.\d+) s", re.ASCII)
_LIMITS = re.compile(r"\$ Outside limits on COM(\d+): ", re.ASCII)
_TARGET = re.compile(r"X=(-?\d+(?:\.\d*)?) Y=(-?\d+(?:\.\d*)?) Z=(-?\d+(?:\.\d*)?)", re.ASCII)
_HEADER = re.compile(r"Version: ([^,]*), Time: (.*)", re.ASCII | re.DOTALL)
_CTIME = re.compile(r"\w{3} +(\w{3}) +(\d{1,2}) (\d{2}):(\d{2}):(\d{2}) (\d{4})", re.ASCII)
_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
_CLOCK = r"(\d{1,2}):(\d{2})(:\d{2}(?:\.\d*)?)?"
_DATED = re.compile(r"(\d{4})-(\d{2})-(\d{2})[ T]" + _CLOCK, re.ASCII)
_PLAIN = re.compile(_CLOCK, re.ASCII)
_WHITE = " \t\n\r\f\v\0"

# Day numbers: day 1 is 1 January of the year 0; 719529 is 1970-01-01.
_EPOCH_DAY = 719529.0
_NAT = np.iinfo(np.int64).min
_MONTH_START = [306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275]


def default_log(previous: bool = False) -> Path:
    """``Quaverton_SerialLog.txt`` (or ``_previous``) in ``$USERPROFILE``, else ``$HOME``."""
    profile = os.environ.get("USERPROFILE") or os.environ.get("HOME") or "."
    name = "Quaverton_SerialLog_previous.txt" if previous else "Quaverton_SerialLog.txt"
    return Path(profile) / name


_OLDER = re.compile(r"Quaverton_SerialLog_previous_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}.*\.txt",
                    re.ASCII | re.DOTALL)


def session_log(session: int = 0) -> Path:
    """The log of a session in the profile folder: 0 this one's (``default_log()``), -1 the one
    before (``Quaverton_SerialLog_previous.txt``), -2 the one before that (the newest
    ``Quaverton_SerialLog_previous_<date>_<time>.txt``), and so on back in time.

    The module keeps the logs of the sessions before while they take up to 100 MB in all, the
    oldest going first; a session in which no controller answered keeps none.

    Raises:
        ValueError: `session` is not a whole number up to 0.
        FileNotFoundError: the folder keeps no log that far back.
    """
    if (isinstance(session, bool) or not isinstance(session, numbers.Real) or
            not float(session).is_integer() or session > 0):
        raise ValueError(f"session is 0 (this one), -1 (the one before) or earlier, "
                         f"not {session!r}")
    session = int(session)
    if session >= -1:
        return default_log(previous=session == -1)
    folder = default_log().parent
    try:
        names = sorted((n for n in os.listdir(folder) if _OLDER.fullmatch(n)), reverse=True)
    except OSError:
        names = []
    if -session - 2 >= len(names):
        kept = len(names) + default_log(previous=True).is_file()
        raise FileNotFoundError(f"no log of session {session} in {folder}: it keeps the logs "
                                f"of {kept} session{'' if kept == 1 else 's'} before this one")
    return folder / names[-session - 2]


def _day_number(year: float, month: float, day: float, hour: float = 0.0, minute: float = 0.0,
                second: float = 0.0) -> float:
    """The day number of a date and time, computed step by step as MATLAB's datenum does (the
    same rounding, so that times compare alike in both)."""
    month = max(month, 1.0)
    year = year + math.ceil((month - 14) / 12)
    day = day + _MONTH_START[int((month - 1) % 12)] + 60
    day = day + 365 * year + math.floor(year / 4) - math.floor(year / 100) + math.floor(year / 400)
    return day + (hour + (minute + second / 60) / 60) / 24


def _ctime_day(text: str):
    """'Thu Dec 31 11:26:17 2026' as a day number and as microseconds since 1970; NaN and NaT
    for any other text."""
    m = _CTIME.fullmatch(text)
    if not m or m.group(1) not in _MONTHS:
        return math.nan, _NAT
    day, hour, minute, second, year = (float(v) for v in m.groups()[1:])
    month = _MONTHS.index(m.group(1)) + 1
    midnight = _day_number(year, month, day)
    micro = int(((midnight - _EPOCH_DAY) * 86400 + hour * 3600 + minute * 60 + second) * 10**6)
    return _day_number(year, month, day, hour, minute, second), micro


# --- the lines ------------------------------------------------------------------------------------

def _lines(raw: np.ndarray):
    """Start and end (inclusive) of every line that is not blank, with its number and the time
    its late-reply note names (NaN: no note, -1: a note of no frame)."""
    nl = np.flatnonzero(raw == 10)
    s = np.concatenate(([0], nl + 1)).astype(np.int64)
    e = np.concatenate((nl - 1, [raw.size - 1])).astype(np.int64)
    # Trailing blanks, tabs and carriage returns go: a few at a time for every line, then the odd
    # line with more one at a time.
    blank = np.zeros(256, bool)
    blank[[9, 13, 32]] = True
    rows = np.flatnonzero(e >= s)
    for _ in range(4):
        rows = rows[blank[raw[e[rows]]]]
        if not rows.size:
            break
        e[rows] -= 1
        rows = rows[e[rows] >= s[rows]]
    if rows.size:
        rows = rows[blank[raw[e[rows]]]]
        for k in rows.tolist():
            e[k] = s[k] + len(raw[s[k]:e[k] + 1].tobytes().rstrip(b" \t\r")) - 1
    # A late reply line ends in a note that names the frame it came after: '... < 0D (late, for
    # the frame at 2.000)'. The bytes before the note are read as any reply's.
    late_at = np.full(s.size, np.nan)
    cand = np.flatnonzero(e >= s + 10)
    cand = cand[(raw[s[cand]] == ord("#")) & (raw[e[cand]] == ord(")"))]
    if cand.size:
        for k in cand.tolist():
            line = raw[s[k]:e[k] + 1].tobytes()
            at = line.rfind(b"(")
            m = _LATE_NOTE.fullmatch(line, at)
            if not m or at < 1 or line[at - 1] != 32:
                continue
            late_at[k] = float(m.group(1)) if m.group(1) else -1.0
            e[k] = s[k] + at - 2
    keep = e >= s
    del nl, rows
    return s[keep], e[keep], np.flatnonzero(keep) + 1, late_at[keep]


def _run_length(mask):
    """The count of True at the start of each row of `mask`."""
    return np.where(mask.all(axis=1), mask.shape[1], np.argmin(mask, axis=1))


_POWERS = np.power(10.0, np.arange(-17, 17))   # [k + 17]: 10 to the k
_HEX = np.full(256, -1, np.int16)              # the value of a hex digit, -1 for other bytes
_HEX[np.frombuffer(b"0123456789ABCDEFabcdef", np.uint8)] = list(range(16)) + list(range(10, 16))


def _byte_lines(raw: np.ndarray, s: np.ndarray, e: np.ndarray):
    """'#<port>: <seconds> <arrow>' and then ' XX' per byte, taken apart for many lines at once:
    which are such lines, their port, time, arrow, byte count and where their bytes start in
    `values`, all their bytes one after another."""
    m = s.size
    P = raw[s[:, None] + np.arange(1, 7)]           # at most 5 digits of port, then ':'
    nd = _run_length((P >= 48) & (P <= 57))
    ok = (nd >= 1) & (nd <= 5)
    at = s + nd + 1                                # the ':'
    ok &= (raw[at] == 58) & (raw[at + 1] == 32)
    port = np.zeros(m)
    digit = P.astype(np.float64) - 48
    for k in range(5):
        use = nd > k
        port[use] = port[use] * 10 + digit[use, k]

    t0 = at + 2                                    # the time's first character
    W = 16
    T = raw[t0[:, None] + np.arange(W)]
    dig = (T >= 48) & (T <= 57)
    dot = T == 46
    minus = T == 45
    nt = _run_length(dig | dot | minus)
    in_field = np.arange(W) < nt[:, None]
    dot &= in_field
    minus &= in_field
    dots = dot.sum(axis=1)
    dot_at = np.where(dots > 0, np.argmax(dot, axis=1), nt)   # the '.', or just past the field
    lead = minus[:, 0]
    ok &= (nt >= 1) & (nt < W) & (dots <= 1) & ~minus[:, 1:].any(axis=1) & (dot_at > lead)
    # The time digit by digit (each times its power of ten, summed from the left), as the MATLAB
    # decoder reads it: both give the same bits, so times compare alike.
    col = np.arange(W)
    place = dot_at[:, None] - col - 1
    place += col > dot_at[:, None]
    value = np.where(dig & in_field, (T - 48.0) * _POWERS[place + W + 1], 0.0)
    time = value[:, 0].copy()
    for k in range(1, W):
        time += value[:, k]
    time[lead] = -time[lead]

    da = t0 + nt                                   # the blank before the arrow
    arrow = raw[da + 1]
    ok &= (raw[da] == 32) & ((arrow == 60) | (arrow == 62))
    h0 = da + 2                                    # the hex part: ' XX' per byte, to the end
    L = e - h0 + 1
    ok &= (L >= 3) & (L % 3 == 0)
    nb = np.where(ok, L // 3, 0)

    # Every ' XX' group of the lines in one array.
    rows = np.flatnonzero(nb > 0)
    counts = nb[rows]
    total = int(counts.sum())
    offset = np.zeros(m, np.int64)
    if total:
        offset[rows] = np.cumsum(counts) - counts
        at = np.arange(0, 3 * total, 3) + np.repeat(h0[rows] - 3 * offset[rows], counts)
        hi = _HEX[raw[at + 1]]
        lo = _HEX[raw[at + 2]]
        bad_group = np.flatnonzero((raw[at] != 32) | (hi < 0) | (lo < 0))
        if bad_group.size:
            ok[rows[np.searchsorted(offset[rows], bad_group, side="right") - 1]] = False
        values = (hi * 16 + lo).astype(np.uint8)
    else:
        values = np.zeros(0, np.uint8)
    return ok, port, time, arrow, nb, offset, values


_ROOM = 20                         # bytes after the file's, to look past its last line
_CHUNK = 1 << 20                   # bytes made plain at once
# The module writes plain ASCII; any other byte (a damaged file) is read as '?'.
_PLAIN_BYTE = np.arange(256).astype(np.uint8)
_PLAIN_BYTE[[b for b in range(256) if (b < 32 and b not in (9, 10, 13)) or b > 126]] = ord("?")


def _read(path) -> np.ndarray:
    """The file's bytes, made plain, with _ROOM zero bytes after them."""
    with open(path, "rb") as handle:
        size = os.fstat(handle.fileno()).st_size
        raw = np.zeros(size + _ROOM, np.uint8)
        got = handle.readinto(memoryview(raw)[:size]) or 0
        more = handle.read() if got == size else b""
    if got < size or more:
        # The file changed meanwhile (a session writes it): what was there.
        raw = np.concatenate((raw[:got], np.frombuffer(more, np.uint8),
                              np.zeros(_ROOM, np.uint8)))
        del more
    body = raw[:raw.size - _ROOM]
    for at in range(0, body.size, _CHUNK):
        piece = body[at:at + _CHUNK]
        piece[...] = _PLAIN_BYTE[piece]
    return raw


def _objects(items: list) -> np.ndarray:
    """A list of texts or bytes as a 1-D array of objects (NumPy would make them a type of its
    own)."""
    return np.array(items + [None], object)[:-1]


class _Bytes:
    """The bytes of the frame and reply lines: all of them one after another (``values``),
    where each row's begin (``offset``) and how many it has (``nb``)."""

    def __init__(self, values: np.ndarray, offset: np.ndarray, nb: np.ndarray):
        self.values, self.offset, self.nb = values, offset, nb

    def at(self, rows, k: int) -> np.ndarray:
        """Byte k (from 0) of each of `rows`, -1 where a row has fewer."""
        rows = np.asarray(rows, np.int64)
        out = np.full(rows.size, -1, np.int16)
        has = self.nb[rows] > k
        out[has] = self.values[self.offset[rows[has]] + k]
        return out

    def words(self, rows, k: int) -> np.ndarray:
        """Three little-endian 32-bit words from bytes k to k + 11 of each of `rows` (which
        have that many)."""
        rows = np.asarray(rows, np.int64)
        b = np.empty((rows.size, 12), np.uint8)
        at = self.offset[rows] + k
        for j in range(12):
            b[:, j] = self.values[at + j]
        return b.view("<u4").astype(np.float64)


def _parse(path) -> Dict[str, np.ndarray]:
    """What each line that is not blank is, in arrays of one row a line (frames and replies
    taken apart, the rare lines of text read one at a time); the file's bytes are not kept."""
    raw = _read(path)
    s, e, line_no, late_at = _lines(raw[:raw.size - _ROOM])
    n = s.size
    length = e - s + 1

    kind = np.full(n, _K_UNREADABLE, np.int8)
    time = np.full(n, np.nan)
    port = np.full(n, np.nan)
    direction = np.full(n, 32, np.uint8)
    nb = np.zeros(n, np.int64)
    offset = np.zeros(n, np.int64)
    first = raw[s]

    cand = np.flatnonzero((first == ord("#")) & (length <= _LONGEST + 64) & (length >= 10))
    # In pieces: their working arrays stay small, which is faster than one big piece.
    values = [np.zeros(0, np.uint8)]
    base = 0
    for at in range(0, cand.size, _PIECE):
        piece = cand[at:at + _PIECE]
        ok, p, t, d, nbr, off, v = _byte_lines(raw, s[piece], e[piece])
        rows = piece[ok]
        kind[rows] = _K_BYTES
        port[rows] = p[ok]
        time[rows] = t[ok]
        direction[rows] = d[ok]
        nb[rows] = nbr[ok]
        offset[rows] = off[ok] + base
        values.append(v)
        base += v.size
    values = np.concatenate(values)
    del cand

    # Short fixed lines.
    for text, code in ((b"$ Timeout", _K_TIMEOUT), (b"$ Serial Error", _K_SERIAL)):
        rows = np.flatnonzero((length == len(text)) & (first == 36))
        if rows.size:
            got = (raw[s[rows, None] + np.arange(len(text))] ==
                   np.frombuffer(text, np.uint8)).all(axis=1)
            kind[rows[got]] = code

    def text_of(k: int) -> str:
        return raw[s[k]:e[k] + 1].tobytes().decode("ascii")

    # '$ Line back on COM3 after 12.345 s down', '$ COM3 closed at 25.113 s' and
    # '$ Outside limits on COM3: ...'. The rare lines' values are kept by row.
    down_for = {}
    dollar = first == 36
    for k in np.flatnonzero(dollar & (length <= 60) & (length >= 30)).tolist():
        m = _LINE_BACK.fullmatch(text_of(k))
        if m:
            kind[k], port[k], down_for[k] = _K_LINE_BACK, float(m.group(1)), float(m.group(2))
    for k in np.flatnonzero(dollar & (length <= 60) & (length >= 20)).tolist():
        m = _CLOSED.fullmatch(text_of(k))
        if m:
            kind[k], port[k], time[k] = _K_CLOSE, float(m.group(1)), float(m.group(2))
    for k in np.flatnonzero(dollar & (length >= 30) & (kind == _K_UNREADABLE)).tolist():
        m = _LIMITS.match(text_of(k))
        if m:
            kind[k], port[k] = _K_LIMITS, float(m.group(1))
    del dollar

    um_target = {}
    for k in np.flatnonzero((first == ord("X")) & (length <= 80)).tolist():
        m = _TARGET.fullmatch(text_of(k))
        if m:
            kind[k] = _K_TARGET
            um_target[k] = [float(v) for v in m.groups()]
    # Texts of few rows are kept as (rows, texts) until the columns are made.
    headers = {}
    header_day = {}
    for k in np.flatnonzero((first == ord("V")) & (length <= 200)).tolist():
        m = _HEADER.fullmatch(text_of(k))
        if m:
            kind[k] = _K_HEADER
            headers[k] = (m.group(1), m.group(2).strip(_WHITE))
            header_day[k] = _ctime_day(headers[k][1])
    at = np.array(list(headers), np.int64)
    version = (at, _objects([v for v, _ in headers.values()]))
    opened = (at, _objects([o for _, o in headers.values()]))

    # The text of every line but frames and replies (their bytes say it all).
    plain = np.flatnonzero(kind != _K_BYTES)
    text = (plain, _objects([text_of(k) for k in plain.tolist()]))
    return dict(line=line_no, text=text, version=version, opened=opened, kind=kind, time=time,
                port=port, direction=direction, nb=nb, offset=offset, values=values,
                um_target=um_target, header_day=header_day, late_at=late_at, down_for=down_for)


def _decode(path) -> Dict[str, np.ndarray]:
    """All rows of a log file, with the columns as codes (see _columns)."""
    lines = _parse(path)
    cols = _interpret(lines)
    cols.update(lines)      # what _interpret left: line, text, version, opened, nb, offset, values
    return cols


# --- what the lines mean --------------------------------------------------------------------------

def _fill_by_unit(v, unit_of, Es, before):
    """The latest value of `v` (not NaN) among the lines of the same unit, at each of them; with
    `before`, strictly before it. Es lists the unit lines sorted by unit and then by row."""
    out = np.full(v.shape, np.nan)
    if not Es.size:
        return out
    vs = v[Es]
    u = unit_of[Es]
    pos = np.arange(1, Es.size + 1)
    last = np.maximum.accumulate(np.where(np.isnan(vs), 0, pos))
    if before:
        last = np.concatenate(([0], last[:-1]))
    got = last > 0
    got[got] = u[last[got] - 1] == u[got]
    out[Es[got]] = vs[last[got] - 1]
    return out


def _from_second(values, rows):
    """False, then `values` (one for each of the `rows` after the first)."""
    out = np.zeros(rows.size, bool)
    out[1:] = values
    return out


def _assign_last(target, rows, values):
    """target[rows] = values where, for a row named twice, the later value stands."""
    if rows.size:
        _, at = np.unique(rows[::-1], return_index=True)
        target[rows[::-1][at]] = values[::-1][at]


def _longest_reply(letter, fw):
    """The longest reply a frame of the letter can have: a receive that got fewer may have
    timed out."""
    old = (~np.isnan(fw) & (fw < 2)).astype(np.int64)
    out = np.ones(letter.size, np.int64)
    out[letter == _C] = 14 - old[letter == _C]
    out[letter == _U] = 6
    out[letter == _K] = 4
    out[letter == _I] = 2 - old[letter == _I]
    return out


def _length_status(count, expected):
    st = np.full(count.size, _S["complete"], np.int8)
    st[count < expected] = _S["incomplete"]
    st[count > expected] = _S["too long"]
    return st


def _learn_step(previous, steps, um):
    """The step size of each axis, from a target line (µm, two decimals) and the counts it was
    made of. The usual sizes are taken exactly when the line fits them; an axis at 0 shows
    nothing."""
    step = list(previous)
    for axis in range(3):
        n, u = steps[axis], um[axis]
        if n > 0 and math.isfinite(u):
            for known in _KNOWN_STEPS:
                if abs(n * known - u) <= 0.005 + 1e-9:
                    step[axis] = known
                    break
            else:
                step[axis] = u / n
    return step


def _interpret(lines):
    """The columns (as codes) from what _parse found in the lines, which it takes out of
    `lines` (all but line, text, version, opened and the bytes, which go on as they are)."""
    kind, time, port = lines.pop("kind"), lines.pop("time"), lines.pop("port")
    direction, late_at = lines.pop("direction"), lines.pop("late_at")
    um_target, header_day, down_for = (lines.pop("um_target"), lines.pop("header_day"),
                                       lines.pop("down_for"))
    nb = lines["nb"]
    B = _Bytes(lines["values"], lines["offset"], nb)
    n = kind.size
    M, S = _M, _S
    is_bytes = kind == _K_BYTES
    is_frame = is_bytes & (direction == 62)
    is_reply = is_bytes & (direction == 60)
    is_late = is_reply & ~np.isnan(late_at)
    b1 = np.full(n, -1, np.int16)
    b1[is_bytes] = B.at(np.flatnonzero(is_bytes), 0)
    b1i = np.where(b1 < 0, 0, b1)                  # for table look-ups

    letter = np.full(n, -1, np.int16)
    letter[is_frame] = b1[is_frame]
    meaning = np.zeros(n, np.int8)
    status = np.zeros(n, np.int8)
    device = np.full(n, np.nan)
    firmware = np.full(n, np.nan)
    frame = np.full(n, -1, np.int64)
    reply = np.full(n, -1, np.int64)
    late = np.full(n, -1, np.int64)
    # The other columns are made where they are first needed: the working arrays before that
    # are gone by then.

    # Units: a port's lines from its first frame on, anew where a frame is earlier than the port's
    # line before it (a unit opened again on the port counts from 0) or follows the port's close.
    # A close belongs to the port's unit before it.
    C = np.flatnonzero(kind == _K_CLOSE)
    EC = np.concatenate((np.flatnonzero(is_bytes), C))
    ECs = EC[np.lexsort((EC, port[EC]))]
    is_close = kind[ECs] == _K_CLOSE
    ps = port[ECs]
    ts = time[ECs]
    same_port = _from_second(ps[1:] == ps[:-1], ECs)
    # Any line after the port's close begins a new unit (a reply too: in a damaged log one may
    # come before the unit's first frame).
    reset = same_port & ~is_close & ((is_frame[ECs] & _from_second(ts[1:] < ts[:-1], ECs)) |
                                     _from_second(is_close[:-1], ECs))
    unit_of = np.zeros(n, np.int64)
    unit_of[ECs] = np.cumsum((~same_port | reset) & ~is_close)
    unit_of[ECs[is_close & ~same_port]] = 0        # a close with no line of its unit before it
    Es = ECs[~is_close]
    n_units = int(unit_of.max()) if n else 0
    del EC, ECs, is_close, ps, ts, same_port, reset

    # A reply answers the frame just before it among its unit's lines, when that one waits for
    # one.
    expects = is_frame & _EXPECTS[b1i]
    prev_same = np.full(n, -1, np.int64)
    su = unit_of[Es[1:]] == unit_of[Es[:-1]]
    prev_same[Es[1:][su]] = Es[:-1][su]
    r = np.flatnonzero(is_reply & ~is_late & (prev_same >= 0))
    r = r[is_frame[prev_same[r]] & expects[prev_same[r]]]
    frame[r] = prev_same[r]
    reply[frame[r]] = r
    del prev_same, su

    # Firmware from version replies (03 30 gives 3.3), as known after each line of its unit.
    fw_k = np.full(n, np.nan)
    k_rep = r[(b1[frame[r]] == _K) & (nb[r] >= 4)]
    for k in k_rep.tolist():
        m = re.match(r"\d+(\.\d+)?", f"{int(B.at([k], 2)[0]):X}.{int(B.at([k], 1)[0]):02X}")
        firmware[k] = float(m.group()) if m else 0.0
    fw_k[k_rep] = firmware[k_rep]
    fw_before = _fill_by_unit(fw_k, unit_of, Es, True)

    # Time-outs and serial errors: the line just before, when that is a frame waiting for a
    # reply (nothing came) or a reply that came short; anything else is settled below.
    T = np.flatnonzero((kind == _K_TIMEOUT) | (kind == _K_SERIAL))
    q = np.maximum(T - 1, 0)
    owner = np.full(n, -1, np.int64)               # the frame a time-out belongs to
    short_of = np.full(n, -1, np.int64)            # the reply it ends
    direct = T[(q < T) & is_frame[q] & expects[q]]
    owner[direct] = direct - 1
    cut = owner[direct][reply[owner[direct]] >= 0]  # a later reply answered something else
    frame[reply[cut]] = -1
    reply[cut] = -1

    def short_replies():
        rr = T[(q < T) & is_reply[q] & (frame[q] >= 0)]
        return rr, nb[rr - 1] < _longest_reply(b1[frame[rr - 1]], fw_before[rr - 1])

    rr, short = short_replies()
    rr = rr[short]
    # Old firmware's first query: 14 bytes awaited, 13 came; it is the position all the same.
    c13 = rr[(b1[frame[rr - 1]] == _C) & (nb[rr - 1] == 13) & (B.at(rr - 1, 12) == 13) &
             np.isnan(fw_before[rr - 1]) & (kind[rr] == _K_TIMEOUT)]
    if c13.size:
        c13 = c13[np.unique(unit_of[c13 - 1], return_index=True)[1]]
    fw_k[c13 - 1] = 1
    fw_before = _fill_by_unit(fw_k, unit_of, Es, True)
    rr, short = short_replies()
    rr = rr[short | np.isin(rr, c13)]
    owner[rr] = frame[rr - 1]
    short_of[rr] = rr - 1
    del q, rr, short, fw_before

    # The rest: the frame that has waited longest for its reply at that moment.
    loose = T[owner[T] < 0]
    if loose.size:
        answered_at = np.full(n, np.inf)
        ra = r[frame[r] >= 0]
        answered_at[frame[ra]] = ra
        ended = np.zeros(n, bool)
        ended[owner[owner >= 0]] = True
        F = np.flatnonzero(is_frame)
        F = F[np.argsort(unit_of[F], kind="stable")]
        frames_of = np.split(F, np.cumsum(np.bincount(unit_of[F], minlength=n_units + 1))[:-1])
        frames_of = [f for f in frames_of if f.size]
        for t in loose.tolist():
            best = -1
            for fu in frames_of:
                i = int(np.searchsorted(fu, t)) - 1
                if i < 0:
                    continue
                f = int(fu[i])
                if expects[f] and not ended[f] and answered_at[f] > t and (best < 0 or f < best):
                    best = f
            if best >= 0:
                owner[t] = best
                ended[best] = True
                if reply[best] >= 0:
                    frame[reply[best]] = -1
                    reply[best] = -1
        del answered_at, ended, F, frames_of
    del r

    # Firmware before 2.0, and after.
    fw_at = _fill_by_unit(fw_k, unit_of, Es, True)
    old = ~np.isnan(fw_at) & (fw_at < 2)
    newer = ~np.isnan(fw_at) & (fw_at >= 2)
    del fw_at, fw_k

    # A move (home, work position, centre) is acknowledged when it ends. One that outlasted the
    # wait was acknowledged after it when the log shows that byte: on a late reply line (below),
    # or ahead of the reply to the unit's next frame, a position query of a current controller
    # (its reply begins with a device number, which the acknowledgement is not).
    Fs = Es[is_frame[Es]]
    next_frame = np.full(n, -1, np.int64)
    same_u = unit_of[Fs[1:]] == unit_of[Fs[:-1]]
    next_frame[Fs[:-1][same_u]] = Fs[1:][same_u]
    del Fs, same_u

    def acked_ahead(moves):
        """Which of the frames `moves` were acknowledged ahead of the next reply; that reply."""
        g = next_frame[moves]
        rg = np.where(g >= 0, reply[g], -1)
        ahead = (g >= 0) & (rg >= 0)
        ga, ra = g[ahead], rg[ahead]
        ahead[ahead] = ((b1[ga] == _C) & (nb[ra] >= 1) & ~_DEVICE[b1i[ra]] & ~old[ra] &
                        ~is_late[ra])
        return ahead, rg

    # Late replies: bytes the module read off the line before a frame, after the receive they
    # came for had ended. The note names the unit's frame they came after, by its time stamp.
    fi = np.full(n, np.nan)
    fi[is_frame] = np.flatnonzero(is_frame)
    frame_before = _fill_by_unit(fi, unit_of, Es, True)
    lr = np.flatnonzero(is_late)
    fl = frame_before[lr]
    use = ~np.isnan(fl) & (late_at[lr] >= 0)
    use[use] = np.abs(time[fl[use].astype(np.int64)] - late_at[lr[use]]) < 0.0005
    lr = lr[use]
    fl = fl[use].astype(np.int64)
    del fi, frame_before, late_at, use
    # The note names the latest frame, which is not always the one the bytes answer: a move
    # (home, work position, centre) is acknowledged when it ends, and one that outlasted its
    # wait often ends after position queries that had their replies. An acknowledgement after
    # a frame that had its reply belongs to the unit's latest such frame before it when that one
    # is still waiting (its wait ran out with nothing, no late line came for it before and no
    # acknowledgement ahead of the next reply).
    at_end = is_frame & _ACKED_AT_END[b1i]
    mi = np.full(n, np.nan)
    mi[at_end] = np.flatnonzero(at_end)
    mb = _fill_by_unit(mi, unit_of, Es, True)[lr]
    to = T[(kind[T] == _K_TIMEOUT) & (owner[T] >= 0) & (short_of[T] < 0)]
    waiting = np.zeros(n, bool)
    waiting[owner[to]] = True
    waiting &= reply < 0
    waiting[fl] = False                            # a late line names it
    w = np.flatnonzero(waiting)
    waiting[w[acked_ahead(w)[0]]] = False
    ack = (reply[fl] >= 0) & (b1[lr] == 13) & ~np.isnan(mb)
    ack[ack] = waiting[mb[ack].astype(np.int64)]
    ack = np.flatnonzero(ack)
    moves, first = np.unique(mb[ack].astype(np.int64), return_index=True)
    fl[ack[first]] = moves
    del at_end, mi, mb, to, waiting, w, ack, moves, first
    frame[lr] = fl
    free = reply[fl] < 0
    _assign_last(reply, fl[free], lr[free])

    # Active device, firmware and step sizes follow each unit's lines.
    replied = is_reply & ~is_late & (frame >= 0)
    L = np.full(n, -1, np.int16)
    L[replied] = b1[frame[replied]]
    is_c = replied & (L == _C)
    is_k = replied & (L == _K)
    is_i = replied & (L == _I)
    is_u = replied & (L == _U)
    c_new = is_c & (nb >= 14) & ~old
    c_old = is_c & ~c_new & (nb >= 13) & ~newer
    # A reply of the whole length that names no device or lacks its end byte is shifted (a stray
    # byte before it, such as a move's late acknowledgement): no position, and the module asked
    # again.
    not_pos = c_new & (nb == 14)
    at = np.flatnonzero(not_pos)
    not_pos[at] = (B.at(at, 13) != 13) | ~_DEVICE[b1i[at]]
    old13 = c_old & (nb == 13)
    at = np.flatnonzero(old13)
    old13[at] = B.at(at, 12) != 13
    not_pos |= old13
    del old13, at
    c_new &= ~not_pos
    c_old &= ~not_pos
    k4 = is_k & (nb >= 4)
    i_sel = is_i & (nb >= 1) & ~((nb == 1) & newer)
    active_set = np.full(n, np.nan)
    for rows in (c_new, k4, i_sel):
        active_set[rows] = b1[rows]
    active_at = _fill_by_unit(active_set, unit_of, Es, True)
    del active_set, rows

    # Replies.
    steps = np.full((n, 3), np.nan)
    wait = np.full(n, np.nan)
    letter[replied] = L[replied]
    del L
    rw = np.flatnonzero(replied)
    fr = frame[rw]
    wait[rw] = time[rw] - time[fr]
    wait[fr] = wait[rw]
    status[fr] = S["answered"]
    status[rw] = S["complete"]
    meaning[is_reply] = M["reply"]
    status[is_reply & ~replied] = S["unexpected"]
    meaning[is_c] = M["position"]
    device[c_new] = b1[c_new]
    steps[c_new] = B.words(np.flatnonzero(c_new), 1)
    device[c_old] = active_at[c_old]
    steps[c_old] = B.words(np.flatnonzero(c_old), 0)
    status[is_c & ((nb > 14) | ((nb == 14) & old))] = S["too long"]
    status[is_c & ((nb < 13) | ((nb == 13) & newer))] = S["incomplete"]
    status[not_pos] = S["not a position"]
    meaning[not_pos] = M["reply"]
    meaning[is_u] = M["device list"]
    u6 = np.flatnonzero(is_u & (nb >= 6))
    flags_of_u6 = np.stack([B.at(u6, k) for k in range(1, 5)], axis=1)   # the column comes later
    status[is_u] = _length_status(nb[is_u], 6)
    meaning[is_k] = M["version"]
    device[k4] = b1[k4]
    status[is_k] = _length_status(nb[is_k], 4)
    meaning[is_i] = M["device selected"]
    device[i_sel] = b1[i_sel]
    status[is_i & ((nb > 2) | ((nb == 2) & old))] = S["too long"]
    status[is_i & (nb == 1) & newer] = S["incomplete"]
    ack = replied & ~is_c & ~is_k & ~is_i & ~is_u
    meaning[ack] = M["acknowledgement"]
    status[ack] = _length_status(nb[ack], 1)
    meaning[is_late] = M["late reply"]
    status[is_late] = S["late"]
    letter[lr] = b1[fl]
    wait[lr] = time[lr] - time[fl]
    acks = _ACKED_AT_END[b1i[fl]]
    meaning[lr[acks]] = M["acknowledgement"]
    _assign_last(late, fl[acks], lr[acks])
    del (replied, rw, fr, is_k, is_i, is_u, k4, i_sel, c_new, c_old, not_pos, newer, ack, acks,
         lr, fl, free)

    # Frames.
    speed = np.full(n, np.nan)
    meaning[is_frame] = _FRAME_MEANING[b1i[is_frame]]
    status[is_frame & ~expects] = S["no reply expected"]
    sel = is_frame & (b1 == _I) & (nb >= 2)
    device[sel] = B.at(np.flatnonzero(sel), 1)
    mv = is_frame & (b1 == _MV)
    st = is_frame & (b1 == _S_)
    moves = mv | st
    m13 = mv & (nb >= 13)
    steps[m13] = B.words(np.flatnonzero(m13), 1)
    s14 = st & (nb >= 14)
    s14 = np.flatnonzero(s14)
    speed[s14] = (16 - B.at(s14, 1).astype(np.int64)) % 256
    steps[s14] = B.words(s14, 2)
    device[moves] = active_at[moves]
    del active_at, sel, mv, st, m13, s14

    # Target lines: the latest move frame of the file, the first target after it.
    um = np.full((n, 3), np.nan)
    um_per_step = np.full((n, 3), np.nan)
    is_target = kind == _K_TARGET
    meaning[is_target] = M["move target"]
    last_move = np.maximum.accumulate(np.where(moves, np.arange(1, n + 1), 0)) if n else \
        np.zeros(0, np.int64)
    tg = np.flatnonzero(is_target & (last_move > 0))
    tg = tg[np.unique(last_move[tg], return_index=True)[1]]
    f = last_move[tg] - 1
    del last_move
    frame[tg] = f
    port[tg] = port[f]
    letter[tg] = letter[f]
    device[tg] = device[f]
    steps[tg] = steps[f]
    tg_rows = np.array(sorted(um_target), np.int64)
    tg_um = np.array([um_target[k] for k in tg_rows.tolist()], float).reshape(-1, 3)
    um[tg_rows] = tg_um

    # Step sizes: 0.0625 until a target line of the device on that unit shows others.
    def key_of(rows):
        return unit_of[rows] * 4 + device[rows]

    df = device[f]
    ok = tg[~np.isnan(df) & (df >= 1) & (df <= 4) & np.isfinite(steps[f]).all(axis=1)]
    keys = key_of(frame[ok])
    order = np.lexsort((ok, keys))
    ok = ok[order]
    keys = keys[order]
    learnt_at = np.full((ok.size, 3), np.nan)      # the sizes after each of `ok`
    previous_key = None
    previous = None
    for j, (k, key) in enumerate(zip(ok.tolist(), keys.tolist())):
        if key != previous_key:
            previous = (_STEP, _STEP, _STEP)
        previous = _learn_step(previous, steps[frame[k]].tolist(), um_target[k])
        learnt_at[j] = previous
        previous_key = key
    by_row = np.argsort(ok)

    def learnt(rows):
        return learnt_at[by_row[np.searchsorted(ok[by_row], rows)]]

    is_learnt = np.zeros(n, bool)
    is_learnt[ok] = True
    needs = np.flatnonzero((is_c | moves) & ~np.isnan(device) & (device >= 1) & (device <= 4))
    rows_k = np.concatenate((ok, needs))
    key_k = np.concatenate((keys, key_of(needs)))
    # A move frame comes before its own target line, so it takes the sizes from before it.
    order = np.lexsort((rows_k, key_k))
    rows_k = rows_k[order]
    key_k = key_k[order]
    is_ev = is_learnt[rows_k]
    last_ev = np.maximum.accumulate(np.where(is_ev, np.arange(1, rows_k.size + 1), 0)) \
        if rows_k.size else np.zeros(0, np.int64)
    got = last_ev > 0
    got[got] = key_k[last_ev[got] - 1] == key_k[got]
    size3 = np.full((rows_k.size, 3), _STEP)
    size3[got] = learnt(rows_k[last_ev[got] - 1])
    um_per_step[rows_k[~is_ev]] = size3[~is_ev]
    ms = np.flatnonzero(moves)
    ms = ms[np.isnan(um_per_step[ms]).all(axis=1)]
    um_per_step[ms] = _STEP
    c = is_c & ~np.isnan(steps[:, 0])
    um_per_step[c & np.isnan(um_per_step[:, 0])] = _STEP
    um[c] = steps[c] * um_per_step[c]
    um[moves] = steps[moves] * um_per_step[moves]
    # The target line's exact values stand on its frame, with the sizes it taught.
    um[f] = tg_um[np.searchsorted(tg_rows, tg)]
    um_per_step[frame[ok]] = learnt(ok)
    del um_target, tg_rows, tg_um, learnt_at, by_row, rows_k, key_k, is_ev, last_ev, got, size3
    um_per_step[tg] = um_per_step[f]
    del is_target, df, ok, keys, order, is_learnt, needs, ms, c, tg, f

    # Time-outs and serial errors, on their frames and replies.
    meaning[kind == _K_TIMEOUT] = M["no reply"]
    meaning[kind == _K_SERIAL] = M["serial error"]
    o = T[owner[T] >= 0]
    f = owner[o]
    frame[o] = f
    port[o] = port[f]
    letter[o] = letter[f]
    is_to = kind[o] == _K_TIMEOUT
    sh = short_of[o] >= 0
    # A move that outlasted its wait and has no late line: acknowledged ahead of the next reply?
    mv_to = f[is_to & ~sh & _ACKED_AT_END[b1i[f]] & (late[f] < 0)]
    ahead, rg = acked_ahead(mv_to)
    late[mv_to[ahead]] = rg[ahead]
    acked = late[f] >= 0
    status[f[is_to & ~sh & ~acked]] = S["no reply"]
    status[f[is_to & ~sh & acked]] = S["acknowledged after the wait"]
    meaning[o[is_to & ~sh & acked]] = M["acknowledged after the wait"]
    status[f[~is_to]] = S["serial error"]
    w = o[is_to & sh]
    meaning[w] = M["incomplete reply"]
    status[owner[w]] = S["incomplete reply"]
    cut_short = short_of[w]
    status[cut_short] = S["incomplete"]
    clear = cut_short[~np.isin(w, c13)]
    flags = np.full((n, 4), np.nan)
    flags[u6] = flags_of_u6
    del u6, flags_of_u6
    for column in (device, steps, um, um_per_step, flags, firmware):
        column[clear] = np.nan
    status[is_frame & (status == 0)] = S["not in the log"]
    del (o, f, is_to, sh, next_frame, mv_to, rg, ahead, acked, w, cut_short, clear, owner,
         short_of, T, expects, old, b1, b1i, is_late)

    # Headers: each belongs to the first unit that starts after it, and tells what became of it.
    clock = np.full(n, np.nan)           # day numbers, as the time filters compare them
    clock_us = np.full(n, _NAT, np.int64)  # the same to the microsecond, for the column
    H = np.flatnonzero(kind == _K_HEADER)
    meaning[H] = M["open failed"]
    status[H] = S["port not opened"]
    time[H] = 0.0
    header_of = np.full(n_units + 1, -1, np.int64)   # by unit number
    starts = np.zeros(n_units + 1, np.int64)
    if n_units:
        # A unit's lines lie together in Es, mostly in the order of the file (not when a reply
        # that follows a port's close takes the unit of the port before).
        u_es = unit_of[Es]
        begin = np.flatnonzero(np.concatenate(([True], u_es[1:] != u_es[:-1])))
        starts[u_es[begin]] = np.minimum.reduceat(Es, begin)
    if n_units and H.size:
        before = np.maximum.accumulate(np.where(kind == _K_HEADER, np.arange(1, n + 1), 0))
        hdr = before[starts[1:]]                     # 1-based, 0: none
        by_start = np.argsort(starts[1:], kind="stable")
        claimed = by_start[np.unique(hdr[by_start], return_index=True)[1]]
        claimed = claimed[hdr[claimed] > 0]
        header_of[claimed + 1] = hdr[claimed] - 1
        answered = np.bincount(unit_of[is_reply], minlength=n_units + 1) > 0
        hrow = hdr[claimed] - 1
        port[hrow] = port[starts[claimed + 1]]
        yes = answered[claimed + 1]
        meaning[hrow[yes]] = M["session start"]
        status[hrow[yes]] = S["opened"]
        status[hrow[~yes]] = S["no controller"]
    meaning[C] = M["unit closed"]
    header_day_of = np.array([header_day[k][0] for k in H.tolist()], float)
    header_us_of = np.array([header_day[k][1] for k in H.tolist()], np.int64)
    clock[H] = header_day_of
    clock_us[H] = header_us_of
    with_unit = unit_of > 0
    base = np.full(n_units + 1, np.nan)
    base_us = np.full(n_units + 1, _NAT, np.int64)
    hu = np.flatnonzero(header_of >= 0)
    at = np.searchsorted(H, header_of[hu])
    base[hu] = header_day_of[at]
    base_us[hu] = header_us_of[at]
    clock[with_unit] = base[unit_of[with_unit]] + time[with_unit] / 86400
    dated = with_unit & (base_us[unit_of] != _NAT) & np.isfinite(time)
    clock_us[dated] = base_us[unit_of[dated]] + np.round(time[dated] * 1e6).astype(np.int64)
    attached = ~with_unit & (frame >= 0)
    clock[attached] = clock[frame[attached]]
    clock_us[attached] = clock_us[frame[attached]]
    del with_unit, dated, attached, base, base_us
    meaning[kind == _K_UNREADABLE] = M["unreadable line"]

    # A safe box's line follows the reading (or the hand move) it tells of: its time is that
    # line's.
    lim = np.flatnonzero(kind == _K_LIMITS)
    meaning[lim] = M["outside limits"]
    lim = lim[lim > 0]
    lim = lim[port[lim - 1] == port[lim]]
    time[lim] = time[lim - 1]
    clock[lim] = clock[lim - 1]
    clock_us[lim] = clock_us[lim - 1]

    # A line that was down is back: the module writes that line just before the frame that went
    # out again, which gives its time and clock.
    back = np.flatnonzero(kind == _K_LINE_BACK)
    meaning[back] = M["line back"]
    wait[back] = [down_for[k] for k in back.tolist()]
    nxt = np.minimum(back + 1, n - 1)
    wf = back[is_frame[nxt] & (port[nxt] == port[back]) & (back < n - 1)]
    frame[wf] = wf + 1
    time[wf] = time[wf + 1]
    clock[wf] = clock[wf + 1]
    clock_us[wf] = clock_us[wf + 1]

    # Routine position queries: the answer shows the device where the unit's previous one had
    # it.
    routine = np.zeros(n, bool)
    pr = np.flatnonzero(is_c & (status == S["complete"]) & ~np.isnan(device) &
                        np.isfinite(steps).all(axis=1))
    pr = pr[np.lexsort((pr, device[pr], unit_of[pr]))]
    same = _from_second((unit_of[pr[1:]] == unit_of[pr[:-1]]) &
                        (device[pr[1:]] == device[pr[:-1]]) &
                        (steps[pr[1:]] == steps[pr[:-1]]).all(axis=1), pr)
    routine[pr[same]] = True
    routine[frame[pr[same]]] = True
    del pr, same, is_c

    # Units numbered in the order they began.
    unit = np.zeros(n, np.int64)
    if n_units:
        rank = np.zeros(n_units + 1, np.int64)
        rank[1 + np.argsort(starts[1:], kind="stable")] = np.arange(1, n_units + 1)
        unit[Es] = rank[unit_of[Es]]
        Cu = C[unit_of[C] > 0]
        unit[Cu] = rank[unit_of[Cu]]
        rest = (frame >= 0) & (unit == 0)
        unit[rest] = unit[frame[rest]]
        unit[header_of[hu]] = rank[hu]
    del unit_of, Es
    kind = kind.copy()
    kind[is_frame] = _K_FRAME
    kind[is_reply] = _K_REPLY
    return dict(kind=kind, time=time, clock=clock, clock_us=clock_us, port=port, unit=unit,
                direction=direction, letter=letter, meaning=meaning, device=device, steps=steps,
                um=um, um_per_step=um_per_step, firmware=firmware, flags=flags, speed=speed,
                status=status, routine=routine, wait=wait, frame=frame, reply=reply, late=late)


# --- filters --------------------------------------------------------------------------------------

def _limit(value, name):
    """A 'from'/'to' limit: seconds (a number), or a wall-clock time as text or datetime. Text
    is checked here, before the file is read."""
    if isinstance(value, _dt.datetime):
        return value
    if isinstance(value, str):
        _clock_parts(value)
        return value
    if isinstance(value, numbers.Real) and not isinstance(value, bool) and not math.isnan(value):
        return float(value)
    raise ValueError(f"{name} takes seconds or a wall-clock time ('14:05:30'), not {value!r}")


def _clock_parts(text):
    """[year, month, day, hour, minute, second] of a wall-clock text (the date NaN when it gives
    none, the seconds NaN when it gives none); ValueError for text that is no such time."""
    text = text.strip(_WHITE)
    m = _DATED.fullmatch(text)
    p = _PLAIN.fullmatch(text)
    if m:
        parts = list(m.groups())
    elif p:
        parts = [None, None, None] + list(p.groups())
    else:
        raise ValueError(f"a time is '14:05', '14:05:30' or '2026-12-31 14:05:30', not {text!r}")
    parts = [float(v.lstrip(":")) if v else math.nan for v in parts]
    year, month, day, hour, minute, second = parts
    if hour > 23 or minute > 59 or second >= 60:
        raise ValueError(f"{text!r} is no time of day (hours go from 0 to 23, minutes and "
                         f"seconds from 0 to 59)")
    if not math.isnan(year):
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        days = [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
        if not (1 <= month <= 12 and 1 <= day <= days[int(month) - 1]):
            raise ValueError(f"{text!r} is no date (months go from 1 to 12, days to the "
                             f"month's last)")
    return parts


def _ports(value):
    ports = np.atleast_1d(np.asarray(value))
    if ports.size == 0 or ports.ndim != 1 or not (np.issubdtype(ports.dtype, np.integer) or
                                                  np.issubdtype(ports.dtype, np.floating)):
        raise ValueError(f"port takes port numbers (3 for COM3), not {value!r}")
    return ports.astype(np.float64)


def _wall_clock(value, day):
    """A wall-clock time as a day number: '14:05', '14:05:30' (on `day`) or
    '2026-12-31 14:05:30', or a datetime."""
    if isinstance(value, _dt.datetime):
        parts = [value.year, value.month, value.day, value.hour, value.minute,
                 float(f"{value.second}.{value.microsecond:06d}")]
    else:
        parts = _clock_parts(value)
    t = [0.0 if math.isnan(v) else v for v in parts[3:6]]
    seconds = t[0] * 3600 + t[1] * 60 + t[2]
    if math.isnan(parts[0]):
        return math.nan if day is None else day + seconds / 86400
    return _day_number(parts[0], parts[1], parts[2]) + seconds / 86400


def _in_range(cols, limit, day, at_or_after):
    """A line at or after (or up to) the limit. A frame with a reply spans the time to it: it
    counts from its start for the end, up to its reply's time for the start."""
    if isinstance(limit, float):
        v = cols["time"].copy()
    else:
        v = cols["clock"].copy()
        limit = _wall_clock(limit, day)
    with np.errstate(invalid="ignore"):
        if at_or_after:
            f = np.flatnonzero(cols["reply"] >= 0)
            v[f] = np.fmax(v[f], v[cols["reply"][f]])
            return v >= limit
        return v <= limit


def _options(port, start, end, queries):
    """The filters checked: (ports, start, end), each None where not given."""
    if queries not in ("show", "hide", "collapse"):
        raise ValueError(f"queries is 'collapse', 'hide' or 'show', not {queries!r}")
    return (None if port is None else _ports(port),
            None if start is None else _limit(start, "start"),
            None if end is None else _limit(end, "end"))


def _source(path, session):
    """The file to read: `path`, the log of `session`, or this session's."""
    if session is not None:
        if path is not None:
            raise ValueError("give a log file or a session, not both")
        return session_log(session)
    return default_log() if path is None else path


def _kept(cols, port, start, end, queries):
    """The rows the filters keep (checked by ``_options``). `cols` holds ``port``, ``time``,
    ``clock`` (day numbers, NaN for none), ``routine``, ``frame`` and ``reply``."""
    n = cols["line"].size
    keep = np.ones(n, bool)
    if port is not None:
        keep &= np.isin(cols["port"], port)
    if queries == "hide":
        keep &= ~cols["routine"]
    known = cols["clock"][np.isfinite(cols["clock"])]
    day = float(np.floor(known).min()) if known.size else None
    in_time = np.ones(n, bool)
    if start is not None:
        in_time &= _in_range(cols, start, day, True)
    if end is not None:
        in_time &= _in_range(cols, end, day, False)
    if not in_time.all():
        # An exchange is kept whole when any of its lines lies in the range: a frame with its
        # reply, time-out, target and late lines, and each of those with its frame.
        whole = keep & in_time
        att = np.flatnonzero(cols["frame"] >= 0)
        whole[cols["frame"][att[whole[att]]]] = True
        whole[att] |= whole[cols["frame"][att]]
        keep &= whole
    return keep


def _renumbered(cols, keep, whole=()):
    """The rows kept of every column (those named in `whole` as they are), with ``frame``,
    ``reply`` and ``late`` renumbered to them (-1 for a row not kept)."""
    if keep.all():
        return cols
    row = np.full(keep.size + 1, -1, np.int64)     # row[-1]: a row that is none stays none
    row[np.flatnonzero(keep)] = np.arange(np.count_nonzero(keep))
    out = {name: v if name in whole else v[keep] for name, v in cols.items()}
    for name in ("frame", "reply", "late"):
        out[name] = row[out[name]]
    return out


# --- the columns ----------------------------------------------------------------------------------

_KIND_TEXT = np.array(_KINDS, object)
_MEANING_TEXT = np.array(_MEANINGS, object)
_STATUS_TEXT = np.array(_STATUSES, object)
_LETTER_TEXT = np.array([chr(c) for c in range(256)] + [""], object)   # [-1]: no letter
_DIRECTION_TEXT = np.array([chr(c) for c in range(256)], object)


def _columns(cols, keep):
    """The columns for the user, in the order of COLUMNS, of the rows that `keep` marks, with
    ``frame``, ``reply`` and ``late`` renumbered to them. Each column of `cols` leaves it as
    its own is made, so that the two sets are never there whole at once."""
    if keep.all():
        keep = row = None
    else:
        row = np.full(keep.size + 1, -1, np.int64)     # row[-1]: a row that is none stays none
        row[np.flatnonzero(keep)] = np.arange(np.count_nonzero(keep))

    def take(name):
        v = cols.pop(name)
        return v if keep is None else v[keep]

    cols.pop("clock")                  # day numbers: for the filters only
    values = cols.pop("values")        # all bytes, whatever rows are kept
    offset, nb = take("offset"), take("nb")
    byte_rows = np.flatnonzero(nb > 0)
    data = values.tobytes()
    del values
    # Equal bytes are one object: a log is mostly the same few replies over and over.
    same: Dict[bytes, bytes] = {}
    pieces = [same.setdefault(piece, piece) for piece in
              (data[a:a + k] for a, k in zip(offset[byte_rows].tolist(), nb[byte_rows].tolist()))]
    del data, same, offset, nb
    n = len(cols["line"]) if keep is None else int(np.count_nonzero(keep))
    raw_bytes = np.full(n, b"", object)
    raw_bytes[byte_rows] = _objects(pieces)
    del pieces, byte_rows

    def texts_of(name):
        """A column of texts kept as (rows, texts): '' in the other rows."""
        rows, items = cols.pop(name)
        out = np.full(n, "", object)
        if row is not None:
            rows = row[rows]
            items = items[rows >= 0]
            rows = rows[rows >= 0]
        out[rows] = items
        return out

    texts = {"kind": _KIND_TEXT, "direction": _DIRECTION_TEXT, "letter": _LETTER_TEXT,
             "meaning": _MEANING_TEXT, "status": _STATUS_TEXT}
    out = {}
    for name in COLUMNS:
        if name == "bytes":
            out[name] = raw_bytes
        elif name == "clock":
            out[name] = take("clock_us").view("datetime64[us]")
        elif name == "port":
            port = take("port")
            out[name] = np.where(np.isnan(port), 0, port).astype(np.int64)
        elif name in texts:
            out[name] = texts[name][take(name)]
        elif name in ("text", "version", "opened"):
            out[name] = texts_of(name)
        elif name in ("frame", "reply", "late") and row is not None:
            out[name] = row[take(name)]
        else:
            out[name] = take(name)
    out["line"] = out["line"].astype(np.int64, copy=False)
    return out


_ROWS_AT_ONCE = 1 << 13             # rows of a 2-D column made objects at once


def _row_objects(matrix: np.ndarray) -> np.ndarray:
    """A 2-D column as a column of its rows, each a read-only NumPy row; equal rows are one
    object (a log is mostly the same few positions over and over). In pieces, so that the
    working arrays stay small."""
    out = np.empty(len(matrix), object)
    m = np.ascontiguousarray(matrix)
    keyed = m.view(np.dtype((np.void, m.dtype.itemsize * m.shape[1]))).ravel()
    known: Dict[bytes, np.ndarray] = {}
    for at in range(0, len(m), _ROWS_AT_ONCE):
        _, first, inverse = np.unique(keyed[at:at + _ROWS_AT_ONCE], return_index=True,
                                      return_inverse=True)
        objects = np.empty(len(first), object)
        for j, k in enumerate((first + at).tolist()):
            key = keyed[k].tobytes()
            row = known.get(key)
            if row is None:
                row = known[key] = m[k].copy()
                row.setflags(write=False)
            objects[j] = row
        out[at:at + _ROWS_AT_ONCE] = objects[inverse.ravel()]
    return out


def read_log(path: Optional[Union[str, os.PathLike]] = None, *, session: Optional[int] = None,
             port=None, start=None, end=None, queries: str = "collapse",
             as_frame: Optional[bool] = None):
    """Reads the serial log: one row per line that is not empty, as columns.

    Args:
        path: the log (default: ``default_log()``, this session's).
        session: instead of a path, the log of an earlier session in the profile folder: -1 the
            one before, -2 the one before that, ... (0 this one's; see ``session_log``).
        port: keep the lines of these ports (3 for COM3; a list is fine).
        start, end: keep the lines from ``start`` on, up to ``end``: seconds since the unit was
            opened (the ``time`` column), or a wall-clock time as text, ``'14:05'``,
            ``'14:05:30'`` (on the day of the log's first session) or
            ``'2026-12-31 14:05:30'``, or a ``datetime.datetime``. A time range keeps each
            exchange whole: a frame whose time to its reply reaches into the range comes with its
            reply, time-out, target and late lines, and a line of those in the range brings its
            frame.
        queries: ``'hide'`` leaves out the routine position queries (those whose answer shows
            the device where it was before) and their replies; ``'show'`` and ``'collapse'``
            (the default) keep every row (the transcript collapses runs of them).
        as_frame: a pandas DataFrame (default when pandas is installed; 2-D columns become a
            column of NumPy rows, read-only, equal rows one object), else a dict of NumPy
            columns.

    Raises:
        ValueError: a bad option, also a time that is none (``start='25:99'``,
            ``end='2026-02-30 10:00'``), said before the file is read.
        OSError: the file cannot be opened (``FileNotFoundError``, also for a session that
            the folder keeps no log of).

    A line that cannot be read (also one far longer than the module writes) is a row of kind
    'unreadable'.

    Columns, in this order ("none" in brackets):

    - ``line``: line number in the file (from 1).
    - ``text``: the line as written, a byte that is not plain ASCII text as '?'; '' for frames
      and replies, whose ``bytes`` say what they hold.
    - ``kind``: 'header', 'frame', 'reply', 'timeout', 'serial error', 'target', 'line back',
      'close', 'limits' or 'unreadable'. A device's safe box writes '$ Outside limits on COM3:
      ...' (its port and time those of the line before) for the first reading outside the box
      and for a hand move that was not passed on; a unit's close writes '$ COM3 closed at
      25.113 s' (its unit the port's latest before it); after a line was down, the first frame
      that goes out again follows '$ Line back on COM3 after 12.345 s down' (its ``frame`` that
      frame, ``wait`` the seconds it was down).
    - ``time``: seconds since that unit was opened (every unit counts from its own open; 0 for a
      header) [NaN].
    - ``clock``: wall-clock time (datetime64[us]): the header's time plus ``time``. Headers give
      whole seconds, so it may be up to a second early [NaT when the unit's header is not in
      the file].
    - ``port``: port number (3 for COM3); for timeout, serial-error and target lines that of
      their frame; for a header the port that unit opened [0].
    - ``unit``: which opening of a unit in the file its lines belong to (1, 2, ... in the order
      the units began; a port opened again is a new one) [0].
    - ``direction``: '>' sent, '<' received [' '].
    - ``letter``: the frame's letter ('C', 'M', ...; '\\x03' for the interrupt); for a reply, a
      time-out or a target line, that of its frame [''].
    - ``meaning``: 'position query', 'device list query', 'version query', 'select device',
      'move', 'straight move', 'open straight move', 'finish straight move', 'home',
      'work position', 'centre', 'interrupt', 'unknown frame'; replies: 'position',
      'device list', 'version', 'device selected', 'acknowledgement', 'reply', 'late reply';
      and 'no reply', 'acknowledged after the wait', 'incomplete reply', 'serial error',
      'move target', 'session start', 'open failed', 'unit closed', 'line back',
      'outside limits', 'unreadable line'.
    - ``bytes``: the bytes of a frame or reply [b''].
    - ``device``: of a position reply (the one it reports), of a select frame or its reply, the
      active device of a version reply, and for moves the device selected when the move was
      sent [NaN].
    - ``steps``, ``um``: [X Y Z] microsteps and micrometres (n x 3) of position replies, move
      frames (the target) and their target lines. A move's µm come from the target line the
      module writes after it (exact); otherwise steps times ``um_per_step`` [NaN].
    - ``um_per_step``: [X Y Z] µm per microstep used for ``um``: 0.0625 until a target line of
      that device in that unit shows another [NaN].
    - ``firmware``: version reply: the firmware as a number (03 30 gives 3.3) [NaN].
    - ``flags``: device list reply: connection flags of devices 1 to 4 (n x 4) [NaN].
    - ``speed``: straight move: the speed it was given (16 minus its byte) [NaN].
    - ``status``: frames: 'answered', 'incomplete reply', 'no reply', 'acknowledged after the
      wait' (a move, home, work position or centre that outlasted the module's wait, whose
      acknowledgement the log shows later), 'serial error', 'no reply expected' (straight
      move, unknown letters) or 'not in the log' (the log ends, or the port's next frame
      follows, first); replies: 'complete', 'incomplete', 'too long', 'not a position' (a
      position reply of its whole length that names no device or lacks its end byte: shifted
      by a stray byte), 'late' or 'unexpected' (no frame was waiting); headers: 'opened',
      'no controller' (its frames got no reply), 'port not opened' (the unit wrote nothing
      more) ['']. An incomplete reply keeps no decoded values, except the 13-byte position
      reply of old firmware (before 2.0) to a unit's first query, which tells the firmware.
    - ``routine``: a position query (and its reply) whose answer shows the device where the
      unit's previous answer had it [False].
    - ``wait``: seconds from a frame to its reply (on both) [NaN].
    - ``frame``: for a reply, timeout, serial-error, target or line-back line, the row (from 0,
      in the returned rows) of its frame [-1, also when that row was filtered out].
    - ``reply``: for a frame, the row of its reply; a late reply line when nothing came in
      time [-1].
    - ``late``: for a move, home, work position or centre acknowledged after the wait, the row
      that carried the acknowledgement (its late reply line, or the reply to the next position
      query, which the byte came ahead of) [-1].
    - ``version``, ``opened``: header: the module's version ('v1.4.4') and when the unit was
      opened, as written [''].

    Which line belongs to which frame: a reply to the latest line of its unit when that is a
    frame still waiting for one; a late reply line ('#3: 4.100 < 0D (late, for the frame at
    2.000)') to the frame its note names, the unit's latest frame before it, except an
    acknowledgement (0D) when that frame had its reply: that one belongs to the unit's latest
    move, home, work position or centre before it whose wait ran out with nothing, when no late
    line came for it before (a long move ends after position queries answered meanwhile);
    '$ Timeout' and
    '$ Serial Error' to the line just before them, that frame (nothing came) or that reply (it
    came short), else to the frame of any port that has waited longest for its reply; a target
    line 'X=... Y=... Z=...' to the latest move or straight move of the file that has none yet;
    a header to the first unit that starts after it. A unit is a port's lines from its first
    frame on, anew where a frame is earlier than the port's line before it or follows the
    port's close.
    """
    ports, start, end = _options(port, start, end, queries)
    path = _source(path, session)
    pd = None
    if as_frame is None or as_frame:
        try:
            import pandas as pd
        except ImportError:
            if as_frame:
                raise
    cols = _decode(path)
    out = _columns(cols, _kept(cols, ports, start, end, queries))
    del cols
    if pd is None:
        return out
    # Column by column, each leaving `out` as it goes in: the frame never holds a second copy
    # of them all (as building it from the dict at once would, in blocks of one type).
    frame = pd.DataFrame(index=pd.RangeIndex(len(out["line"])))
    for name in COLUMNS:
        values = out.pop(name)
        frame[name] = _row_objects(values) if values.ndim == 2 else values
        del values
    return frame


if __name__ == "__main__":
    # python -m quaverton.log runs this file as __main__, a module of its own: the command line
    # is quaverton.log_cli's, and quaverton.log as imported never loads the transcript.
    from quaverton.log_cli import main
    sys.exit(main())
