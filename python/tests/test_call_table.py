"""quaverton.call: the module's command table by name, answering as QuavertonMex does in Octave.

The same calls run in Python and in Octave (the MEX module of the same build) and their answers
and statuses are compared, without a unit and against simulated controllers.
"""
import os
import re
import shutil
import subprocess
import time

import numpy as np
import pytest

import quaverton
from quaverton.sim import Simulator

from conftest import BUILD, ROOT

OCTAVE = shutil.which("octave-cli")
MEX = BUILD / "QuavertonMex.mex"


def test_every_row_of_the_table_is_reachable():
    """The names come from the one table the MEX module serves too, in its order."""
    source = (ROOT / "src" / "gateway" / "command_table.cpp").read_text()
    table = re.search(r"kCommands\[\] = \{(.*?)\n\};", source, re.S).group(1)
    names = re.findall(r'\{"(\w+)",', table)
    assert [row[0] for row in quaverton.commands()] == names
    assert len(names) >= 35
    for name, count, kind, width, access in quaverton.commands():
        answer, status, _ = quaverton.call_with_status(name, *([0] * count))
        assert status != "QuavertonMex:unknownCommand", name
        if kind == "notice":  # (row, identifier, message)
            answer, identifier, message = answer
            assert isinstance(identifier, str) and isinstance(message, str), name
        if width:
            assert isinstance(answer, np.ndarray) and answer.shape == (width,), name
        assert access in ("state", "command", "registry")


def test_a_notice_is_takenotices_answer_and_no_calls_status(sim):
    """A reading outside a safe box comes once, as (row, identifier, message)."""
    handle = quaverton.call("InitializeUnit", sim.port)
    assert 1 <= handle <= 8
    try:
        nan = float("nan")
        assert quaverton.call("SetTravelLimits", handle, 1, [nan, 5000, nan, nan, nan, nan]) == 0
        deadline = time.monotonic() + 5
        while True:
            (row, identifier, message), status, _ = quaverton.call_with_status("TakeNotice", handle)
            if row[0] != 0 or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        assert status == ""
        assert list(row[[0, 2, 3, 4, 5, 6]]) == [1, handle, 1, 10000, 10000, 5000], row
        assert 0 <= row[1] < 5
        assert identifier == "QuavertonMex:outsideLimits"
        assert "above its travel limit 5000.00 um" in message and "Nothing was stopped" in message
        assert quaverton.call_with_status("GetDeviceStatus", handle)[1:] == ("", "")
        row, identifier, message = quaverton.call("TakeNotice", handle)
        assert row[0] == 0 and row[2] == handle and (identifier, message) == ("", "")
    finally:
        quaverton.call("CloseUnit", handle)


# (Python arguments, the same arguments in Octave's words). Handles and devices of every kind a
# caller may pass: each must read as MATLAB reads it.
ARGUMENTS = [
    ((0, 1), "0, 1"),
    ((1, 1), "1, 1"),
    ((True, 1), "true, 1"),
    ((2.9, 1), "2.9, 1"),
    ((np.int8(3), 1), "int8(3), 1"),
    (([1, 2], 1), "[1 2], 1"),
    ((None, 1), "[], 1"),
    (("x", 1), "'x', 1"),
    ((1 + 2j, 1), "1+2i, 1"),
    ((float("nan"), 1), "NaN, 1"),
    ((2 ** 31, 1), "2^31, 1"),
    ((1e12, 1), "1e12, 1"),
]

NO_UNIT_CALLS = (
    [("GetCurrentPosition", a, o) for a, o in ARGUMENTS]
    + [("GetDeviceAngle", a, o) for a, o in ARGUMENTS[:6]]
    + [("GetDeviceMask", (a[0],), o.split(",")[0]) for a, o in ARGUMENTS[:6]]
    + [
        ("Nope", (0,), "0"),
        ("closeunit", (0,), "0"),
        ("SetCurrentPosition", (1, 1, 100, 200), "1, 1, 100, 200"),
        ("SetDiagonalMode", (1, 1, "XZ"), "1, 1, 'XZ'"),
        ("SetDiagonalMode", (1, 1, "XZ", 30), "1, 1, 'XZ', 30"),
        ("GetTravelState", (1, 2), "1, 2"),
        ("ReadMeasuredPosition", (1, 2), "1, 2"),
        ("GetUnitState", (1,), "1"),
        ("CloseUnit", (5,), "5"),
        ("InitializeUnit", (0,), "0"),
        ("CommandWorkPos", (1,), "1"),
        ("GetAvailablePorts", (), ""),
    ]
)


def _text(answer) -> str:
    """An answer as both sides print it: the numbers %.17g, lower case."""
    if isinstance(answer, tuple):  # GetAvailablePorts: the count first
        answer = answer[0]
    values = np.atleast_1d(np.asarray(answer, dtype=float))
    return " ".join("%.17g" % v for v in values).lower()


def _octave(calls, env=None, skip_columns=None) -> list:
    """Runs `calls` [(name, octave arguments)] in Octave: [(answer text, status id)]."""
    lines = [f"addpath('{BUILD}');"]
    for name, args in calls:
        args = f", {args}" if args else ""
        lines.append(f"r = QuavertonMex('{name}'{args}); [id, ~] = QuavertonMex('GetLastStatus');"
                     " fprintf('%.17g ', r); fprintf('|%s\\n', id);")
        if name == "InitializeUnit":
            lines.append("h = r;")
    run = subprocess.run([OCTAVE, "--no-gui", "--quiet", "--eval", "\n".join(lines)],
                         capture_output=True, text=True, timeout=120,
                         env={**os.environ, **(env or {})})
    assert run.returncode == 0, run.stderr
    out = []
    for line in run.stdout.splitlines():
        if "|" in line:
            values, status = line.rsplit("|", 1)
            out.append((values.strip().lower(), status.strip()))
    assert len(out) == len(calls), run.stdout + run.stderr
    return out


def _python(calls) -> list:
    out = []
    for name, args in calls:
        answer, status, _ = quaverton.call_with_status(name, *args)
        out.append((_text(answer), status))
    return out


def _masked(rows, calls, name, column):
    """Blanks a column of a command's answers that differs by the moment (a reading's age)."""
    masked = []
    for (values, status), (n, _) in zip(rows, calls):
        if n == name:
            parts = values.split()
            parts[column] = "-"
            values = " ".join(parts)
        masked.append((values, status))
    return masked


needs_octave = pytest.mark.skipif(OCTAVE is None or not MEX.exists(),
                                  reason="octave-cli or the Octave module is not there")


@needs_octave
def test_answers_without_a_unit_are_octaves():
    python = _python([(n, a) for n, a, _ in NO_UNIT_CALLS])
    octave = _octave([(n, o) for n, _, o in NO_UNIT_CALLS])
    for call, p, o in zip(NO_UNIT_CALLS, python, octave):
        assert p == o, f"{call[0]}({call[2]}): Python {p}, Octave {o}"


UNIT_CALLS = [
    ("GetDeviceMask", "h"),
    ("GetCurrentPosition", "h, 1"),
    ("GetRealPosition", "h, 2"),
    ("GetCurrentDevice", "h"),
    ("GetVersion", "h"),
    ("GetDeviceStatus", "h"),
    ("GetUnitPort", "h"),
    ("GetUnitState", "h"),
    ("GetUnitState", "h, 99"),
    ("GetCurrentPosition", "h, 3"),
    ("GetCurrentPosition", "h, 5"),
    ("ReadMeasuredPosition", "h, 2"),
    ("SetCurrentPosition", "h, 1, 500, 600, 700"),
    ("GetTravelState", "h, 1"),
    ("GetCurrentPosition", "h, 1"),
    ("SetCurrentPosition", "h, 2, 500, 600, 700"),
    ("SetCurrentPosition", "h, 1, 30000, 0, 0"),
    ("SetCurrentPosition", "h, 1, NaN, 0, 0"),
    ("SetDeviceAngle", "h, 1, 30"),
    ("GetDeviceAngle", "h, 1"),
    ("SetLinkXY", "h, 'x'"),
    ("SetDiagonalMode", "h, 1, 7, 30"),
    ("SetLinkXY", "h, 2"),
    ("GetLinkState", "h"),
    ("GetDeviceSettings", "h, 1"),
    ("GetDeviceSettings", "h, 3"),
    ("TakeNotice", "h"),
    ("CommandInterrupt", "h"),
    ("CloseUnit", "h"),
    ("GetCurrentPosition", "h, 1"),
]


def _python_value(text: str, handle: int):
    text = text.strip()
    if text == "h":
        return handle
    if text.startswith("'"):
        return text.strip("'")
    return float(text)


@needs_octave
def test_answers_of_a_unit_are_octaves(port, tmp_path):
    """The same calls on two simulated controllers alike, one driven from each side."""
    def run_python(sim):
        handle = quaverton.call("InitializeUnit", sim.port)
        assert 1 <= handle <= 8
        calls = [(n, tuple(_python_value(a, handle) for a in args.split(",")))
                 for n, args in UNIT_CALLS]
        return [(_text(handle), "")] + _python(calls)

    with Simulator(port) as sim:
        python = run_python(sim)
    # Octave in a port folder and home of its own, on a controller in the same state.
    ports = tmp_path / "ports"
    home = tmp_path / "home"
    home.mkdir()
    with Simulator(port, port_dir=ports):
        octave = _octave([("InitializeUnit", str(port))] + UNIT_CALLS,
                         env={"QUAVERTON_PORT_DIR": str(ports), "HOME": str(home)})
    names = ["InitializeUnit"] + [n for n, _ in UNIT_CALLS]
    python = _masked(python, [(n, "") for n in names], "ReadMeasuredPosition", 6)
    octave = _masked(octave, [(n, "") for n in names], "ReadMeasuredPosition", 6)
    for name, args, p, o in zip(names, [str(port)] + [a for _, a in UNIT_CALLS], python, octave):
        assert p == o, f"{name}({args}): Python {p}, Octave {o}"
