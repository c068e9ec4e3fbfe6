"""quaverton.read_log against the Octave decoder (quaverton.decodeLog) on the same logs, with
the same filters."""
import datetime
import math
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import quaverton
from quaverton.log import COLUMNS, read_log
from quaverton.sim import Simulator

from conftest import ROOT

OCTAVE = shutil.which("octave-cli")
DATA = ROOT / "python" / "tests" / "data"
SAMPLE = ROOT / "tests" / "octave" / "data" / "serial_log_sample.txt"
# Hand-written: a port's unit closed and opened again (also at once, and without a close),
# old firmware's 13-byte first reply and 1-byte select reply, step sizes that a target line
# changes and one that keeps an axis, a move acknowledged on a late reply line and one ahead
# of the next query's reply, a time-out after a short reply, a time-out that follows another
# port's reply, a serial error, safe-box, close and line-back lines, unreadable lines (bad hex,
# a byte that is not ASCII), a CR line end, headers of three units, and (damaged) a reply after
# a port's close and before any frame, on the first port in order and on the last.
EDGES = DATA / "serial_log_edges.txt"
# Recorded against the simulator: a move acknowledged after the wait, between two position queries.
SLOW_MOVE = ROOT / "tests" / "octave" / "data" / "serial_log_slow_move.txt"

# Filters, as read_log's options; the same go to decodeLog ('from'/'to' for start/end).
EDGE_FILTERS = [
    {"port": 4},
    {"port": [4, 9]},
    {"start": 2.7, "end": 5.2},            # exchanges reaching into the range come whole
    {"start": 20},
    {"start": "14:06:02", "end": "2026-12-31 14:06:20"},
    {"start": datetime.datetime(2026, 12, 31, 14, 6, 2, 500000), "end": "14:06:30.5"},
    {"queries": "hide"},
    {"port": 3, "queries": "hide", "start": 1.0, "end": "14:06:05"},
]
LOGS = {
    "session": [{}, {"queries": "hide"}, {"port": 90, "start": 2.0}],
    "sample": [{}, {"start": 3.0, "end": 5.6}, {"start": "11:26:25", "queries": "hide"}],
    "edges": [{}] + EDGE_FILTERS,
    "slow move": [{}, {"start": 4.5}],
}


@pytest.fixture(scope="module")
def session_log(tmp_path_factory):
    """A log of a session with moves of two devices, a select, changed step sizes (the target
    lines then carry the µm), routine queries and time-outs of a controller that fell silent."""
    port = 90
    with Simulator(port) as sim, quaverton.Controller(port) as c:
        c.move_by(1, [100, 0, 0])
        c.wait_for_move(1)
        c.move_by(2, [0, 10, 0])
        c.wait_for_move(2)
        c.set_device_type(1, 1, 1)
        c.move_to(1, [10000, 10000, 5000])
        c.wait_for_move(1)
        sim.silent(True)
        time.sleep(2.5)
        sim.silent(False)
    copy = tmp_path_factory.mktemp("log") / "log.txt"
    shutil.copy(os.path.join(os.environ["HOME"], "Quaverton_SerialLog.txt"), copy)
    return copy


# Every column, one row a line, fields apart by a byte no line of text holds (the decoders
# show such bytes as '?').
SEP = "\x1f"
_DUMP = """
function dump(L)
  % printf skips empty arguments: each text goes with a '=' before it.
  for k = 1:numel(L.line)
    printf([strjoin({'%d', '%s', '%s', '%.17g', '%.17g', '%.17g', '%d', '%d', '%d', '%s', '%s'}, ...
                    '\\037') '\\037'], ...
           L.line(k), ['=' L.text{k}], ['=' L.kind{k}], L.time(k), L.clock(k), L.port(k), ...
           L.unit(k), double(L.direction(k)), double(L.letter(k)), ['=' L.meaning{k}], ...
           ['=' sprintf('%02X', L.bytes{k})]);
    printf([repmat('%.17g ', 1, 15) '%.17g\\037'], L.device(k), L.steps(k, :), L.um(k, :), ...
           L.umPerStep(k, :), L.firmware(k), L.flags(k, :), L.speed(k));
    printf('%s\\037%d\\037%.17g\\037%d\\037%d\\037%d\\037%s\\037%s\\n', ['=' L.status{k}], ...
           L.routine(k), L.wait(k), L.frame(k), L.reply(k), L.late(k), ['=' L.version{k}], ...
           ['=' L.opened{k}]);
  end
end
"""


def _octave_value(v):
    if isinstance(v, datetime.datetime):
        v = v.strftime("%Y-%m-%d %H:%M:%S.%f")
    if isinstance(v, str):
        return "'" + v + "'"
    if isinstance(v, list):
        return "[" + " ".join(str(x) for x in v) + "]"
    return repr(v)


def _octave_logs(path, cases):
    """decodeLog's rows of the log for each set of options, from one Octave run."""
    names = {"start": "from", "end": "to"}
    calls = []
    for case in cases:
        args = "".join(f", '{names.get(k, k)}', {_octave_value(v)}" for k, v in case.items())
        calls.append(f"printf('@@case\\n'); dump(quaverton.decodeLog('{path}'{args}));")
    script = f"1;\n{_DUMP}\naddpath('{ROOT / 'toolbox'}');\n" + "\n".join(calls)
    run = subprocess.run([OCTAVE, "--no-gui", "--quiet", "--norc", "--eval", script],
                         capture_output=True, timeout=300)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    out = run.stdout.decode("ascii").split("@@case\n")[1:]
    return [[[v[1:] if v.startswith("=") else v for v in row.split(SEP)]
             for row in part.split("\n") if row] for part in out]


def _python_rows(log):
    """read_log's rows (as_frame=False) in the form of _DUMP's: its 'none' values as decodeLog's,
    rows from 1 (0 none), clock as a day number."""
    def numbers(*values):
        return " ".join("%.17g" % v for v in values)

    rows = []
    for k in range(len(log["line"])):
        clock = log["clock"][k]
        day = (math.nan if np.isnat(clock) else
               clock.astype("datetime64[us]").astype(np.int64) / 86400e6 + 719529)
        letter = log["letter"][k]
        rows.append([
            str(log["line"][k]), log["text"][k], log["kind"][k], numbers(log["time"][k]),
            numbers(day), numbers(log["port"][k] if log["port"][k] else math.nan),
            str(log["unit"][k]), str(ord(log["direction"][k])),
            str(ord(letter) if letter else 32), log["meaning"][k], log["bytes"][k].hex().upper(),
            numbers(log["device"][k], *log["steps"][k], *log["um"][k], *log["um_per_step"][k],
                    log["firmware"][k], *log["flags"][k], log["speed"][k]),
            log["status"][k], str(int(log["routine"][k])), numbers(log["wait"][k]),
            str(log["frame"][k] + 1), str(log["reply"][k] + 1), str(log["late"][k] + 1),
            log["version"][k], log["opened"][k]])
    return rows


FIELDS = ["line", "text", "kind", "time", "clock", "port", "unit", "direction", "letter",
          "meaning", "bytes", "device steps um um_per_step firmware flags speed", "status",
          "routine", "wait", "frame", "reply", "late", "version", "opened"]


def _same(name, a, b):
    if a == b:
        return True
    try:
        x = [float(v) for v in a.split()]
        y = [float(v) for v in b.split()]
    except ValueError:
        return False
    # The clock: decodeLog's day numbers carry about 10 µs, read_log's clock 1 µs.
    tolerance = 2e-10 if name == "clock" else 1e-12
    return len(x) == len(y) and all((math.isnan(p) and math.isnan(q)) or
                                    abs(p - q) <= tolerance * max(1.0, abs(q))
                                    for p, q in zip(x, y))


@pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not there")
@pytest.mark.parametrize("which", sorted(LOGS))
def test_every_column_is_the_octave_decoders(which, request):
    """Every column row for row, unfiltered and with each filter, against decodeLog's."""
    path = ({"sample": SAMPLE, "edges": EDGES, "slow move": SLOW_MOVE}.get(which)
            or request.getfixturevalue("session_log"))
    cases = LOGS[which]
    octave = _octave_logs(path, cases)
    assert len(octave) == len(cases)
    for case, expected in zip(cases, octave):
        log = read_log(path, as_frame=False, **case)
        assert list(log) == COLUMNS
        python = _python_rows(log)
        assert len(python) == len(expected), case
        for p, o in zip(python, expected):
            assert len(p) == len(o) == len(FIELDS)
            for name, x, y in zip(FIELDS, p, o):
                assert _same(name, x, y), f"{case}, line {p[0]}, {name}: Python {x!r}, Octave {y!r}"
    full = read_log(path, as_frame=False)
    # (The session alone writes 49 lines: the relative move of device 2 selects it once, with no
    # fresh reading of its own before.)
    assert len(full["line"]) > 40 or which == "slow move"
    if which == "slow move":
        # The acknowledgement that came after the wait, late for the position query before it,
        # is the move's, and the time range from it brings the move along.
        move = int(np.flatnonzero(full["meaning"] == "move")[0])
        ack = int(np.flatnonzero(full["status"] == "late")[0])
        assert (full["status"][move], full["late"][move], full["reply"][move]) == (
            "acknowledged after the wait", ack, ack)
        assert (full["frame"][ack], full["letter"][ack], full["meaning"][ack]) == (
            move, "M", "acknowledgement")
        assert abs(full["wait"][ack] - 3.144) < 1e-9
        ranged = read_log(path, start=4.5, as_frame=False)
        assert "acknowledged after the wait" in set(ranged["status"])
    if which == "edges":
        kinds = set(full["kind"])
        assert {"header", "frame", "reply", "target", "timeout", "serial error", "line back",
                "close", "limits", "unreadable"} <= kinds
        assert {"acknowledged after the wait", "incomplete reply", "incomplete", "not a position",
                "serial error", "late"} <= set(full["status"])
        assert full["routine"].any() and (full["late"] >= 0).sum() == 2
        assert set(full["unit"]) == set(range(9))   # eight units, 0 for lines of none
        stray = np.isin(full["port"], [2, 6]) & (full["kind"] == "reply")
        assert list(full["status"][stray]) == ["unexpected"] * 2
        assert len(set(full["unit"][stray])) == 2 and (full["frame"][stray] == -1).all()
        ranged = read_log(path, start=2.7, end=5.2, as_frame=False)
        assert (ranged["time"] < 2.7).any()         # an exchange that reaches into the range


def test_dataframe_and_bad_options(session_log, tmp_path):
    pandas = pytest.importorskip("pandas")
    frame = read_log(session_log)
    assert isinstance(frame, pandas.DataFrame) and list(frame.columns) == COLUMNS
    moves = frame[frame.meaning == "move"]
    assert len(moves) >= 3 and all(len(u) == 3 for u in moves.um)
    assert all(len(f) == 4 for f in frame["flags"])
    plain = read_log(session_log, as_frame=False)
    assert plain["clock"].dtype == np.dtype("datetime64[us]") and not np.isnat(plain["clock"]).any()
    with pytest.raises(FileNotFoundError):
        read_log(tmp_path / "none.txt")
    for text in [b"", b" \n\t\r\n"]:                # no line of the log: no rows, all columns
        (tmp_path / "empty.txt").write_bytes(text)
        empty = read_log(tmp_path / "empty.txt", start="14:05", as_frame=False)
        assert list(empty) == COLUMNS and all(len(v) == 0 for v in empty.values())
    for bad in [{"queries": "some"}, {"port": "COM3"}, {"port": []}, {"start": "5 past 2"},
                {"end": [1, 2]}, {"start": True}, {"start": math.nan}]:
        with pytest.raises(ValueError):
            read_log(session_log, as_frame=False, **bad)
    # A time that is none says so before any file is read (this one does not exist).
    for bad, says in [("25:99", "no time of day"), ("14:60", "no time of day"),
                      ("23:59:60", "no time of day"), ("2026-02-29 10:00", "no date"),
                      ("2026-13-01 10:00", "no date"), ("2026-04-31 10:00", "no date")]:
        for option in ("start", "end"):
            with pytest.raises(ValueError, match=f"'{bad}' is {says}"):
                read_log(tmp_path / "none.txt", **{option: bad})
    assert len(read_log(session_log, start="2028-02-29 23:59:59.5", as_frame=False)["line"]) == 0


def test_reading_the_log_loads_no_transcript():
    # The transcript is built on the columns, never the other way round: quaverton.log imports
    # neither quaverton.transcript nor the command line on top of both; the package itself
    # loads neither half until its read_log or print_log is asked for, and those are the
    # halves' own functions, with their arguments (help shows them).
    code = ("import sys, inspect, quaverton; before = set(sys.modules); "
            "args = [list(inspect.signature(f).parameters) for f in (quaverton.read_log, "
            "quaverton.print_log)]; "
            "print(*(m for m in before if m.startswith('quaverton.'))); "
            "import quaverton.log; print(args)")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert run.returncode == 0, run.stderr
    loaded, args = run.stdout.splitlines()
    assert not set(loaded.split()) & {"quaverton.log", "quaverton.transcript", "quaverton.log_cli"}
    assert args == str([["path", "session", "port", "start", "end", "queries", "as_frame"],
                        ["source", "session", "port", "start", "end", "queries", "file"]])
    code = ("import sys, quaverton.log; "
            "print(*(m for m in sys.modules if m.startswith('quaverton.')))")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert run.returncode == 0, run.stderr
    loaded = set(run.stdout.split())
    assert "quaverton.log" in loaded and not loaded & {"quaverton.transcript", "quaverton.log_cli"}
