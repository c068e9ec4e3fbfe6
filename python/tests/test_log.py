"""quaverton.read_log against the Octave decoder (quaverton.decodeLog) on the same log, and
python -m quaverton.log."""
import math
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest

import quaverton
from quaverton.log import read_log
from quaverton.sim import Simulator

from conftest import BUILD, ROOT

OCTAVE = shutil.which("octave-cli")

# The columns both decoders give, as Octave prints them (frame and reply rows 1-based there).
FIELDS = ["line", "kind", "time", "port", "direction", "letter", "meaning", "device", "steps",
          "um", "routine", "wait", "frame", "reply"]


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


def _octave_rows(path):
    script = f"""
addpath('{ROOT / "toolbox"}');
L = quaverton.decodeLog('{path}');
for k = 1:numel(L.line)
  printf('%d|%s|%.17g|%d|%s|%d|%s|%.17g|%.17g %.17g %.17g|%.17g %.17g %.17g|%d|%.17g|%d|%d\\n', ...
         L.line(k), L.kind{{k}}, L.time(k), L.port(k), L.direction(k), double(L.letter(k)), ...
         L.meaning{{k}}, L.device(k), L.steps(k, :), L.um(k, :), L.routine(k), L.wait(k), ...
         L.frame(k), L.reply(k));
end
"""
    run = subprocess.run([OCTAVE, "--no-gui", "--quiet", "--eval", script], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return [line.split("|") for line in run.stdout.splitlines() if "|" in line]


def _python_rows(path):
    log = read_log(path, as_frame=False)
    rows = []
    for k in range(len(log["line"])):
        letter = log["letter"][k]
        rows.append([str(log["line"][k]), log["kind"][k], "%.17g" % log["time"][k],
                     str(log["port"][k]), log["direction"][k],
                     str(ord(letter) if letter else 32), log["meaning"][k],
                     "%.17g" % log["device"][k],
                     " ".join("%.17g" % v for v in log["steps"][k]),
                     " ".join("%.17g" % v for v in log["um"][k]), str(int(log["routine"][k])),
                     "%.17g" % log["wait"][k], str(log["frame"][k] + 1),
                     str(log["reply"][k] + 1)])
    return rows


def _same(a: str, b: str) -> bool:
    a, b = a.strip().lower(), b.strip().lower()
    if a == b:
        return True
    try:
        x = [float(v) for v in a.split()]
        y = [float(v) for v in b.split()]
    except ValueError:
        return False
    # Octave reads the times digit by digit: the last bits may differ.
    return len(x) == len(y) and all((math.isnan(p) and math.isnan(q)) or abs(p - q) < 1e-9
                                    for p, q in zip(x, y))


@pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not there")
def test_columns_are_the_octave_decoders(session_log):
    octave = _octave_rows(session_log)
    python = _python_rows(session_log)
    assert len(python) == len(octave) > 50
    kinds = {row[1] for row in python}
    assert {"header", "frame", "reply", "target", "timeout"} <= kinds
    assert any(row[10] == "1" for row in python)  # routine queries
    for p, o in zip(python, octave):
        for name, x, y in zip(FIELDS, p, o):
            assert _same(x, y), f"line {p[0]}, {name}: Python {x}, Octave {y}"


def test_filters_and_dataframe(session_log):
    pandas = pytest.importorskip("pandas")
    frame = read_log(session_log)
    assert isinstance(frame, pandas.DataFrame) and list(frame.columns)[:3] == ["line", "text",
                                                                                "kind"]
    moves = frame[frame.meaning == "move"]
    assert len(moves) >= 3 and all(len(u) == 3 for u in moves.um)
    plain = read_log(session_log, as_frame=False)
    hidden = read_log(session_log, queries="hide", as_frame=False)
    assert 0 < len(hidden["line"]) < len(plain["line"]) and not hidden["routine"].any()
    late = read_log(session_log, start=2.0, port=90, as_frame=False)
    assert np.all(late["time"][~np.isnan(late["time"])] >= 2.0)
    assert len(read_log(session_log, port=5, as_frame=False)["line"]) == 0


def test_transcript_from_the_shell(session_log):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    run = subprocess.run([sys.executable, "-m", "quaverton.log", "--port", "90", str(session_log)],
                         capture_output=True, text=True, timeout=60, env=env)
    assert run.returncode == 0, run.stderr
    assert "move to [10100.00 10000.00 5000.00] µm" in run.stdout
    assert "position queries, the device where it was" in run.stdout
    assert "no reply" in run.stdout
    missing = subprocess.run([sys.executable, "-m", "quaverton.log", str(session_log) + ".none"],
                             capture_output=True, text=True, timeout=60, env=env)
    assert missing.returncode == 1 and "cannot read" in missing.stderr
