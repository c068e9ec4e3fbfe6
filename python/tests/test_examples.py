"""The Python examples run as a user runs them, against the simulator."""
import os
import subprocess
import sys

import pytest

from conftest import ROOT


# example, lines its output must hold
EXAMPLES = [
    ("quick_start.py", ["device 1 at [10100. 10000.  5000.] µm", "refused: beyondTravel",
                        # one move frame: the refused one never went out
                        "1 move; sent to [10100. 10000.  5000.] µm, acknowledged after"]),
    ("linked_move.py", ["device 1 at [10050. 10000.  5000.] µm",
                        "device 2 moved by [  0. -50.   0.] µm of its own frame"]),
]


@pytest.mark.parametrize("example, expected", EXAMPLES, ids=[e[0] for e in EXAMPLES])
def test_example_runs(tmp_path, example, expected):
    # A port folder and a home (the log) of its own.
    (tmp_path / "ports").mkdir()
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "HOME": str(tmp_path),
           "USERPROFILE": str(tmp_path), "QUAVERTON_PORT_DIR": str(tmp_path / "ports")}
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "python" / example)],
                         capture_output=True, text=True, timeout=120, env=env)
    assert run.returncode == 0, run.stdout + run.stderr
    for line in expected:
        assert line in run.stdout, run.stdout
