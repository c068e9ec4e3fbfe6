"""The Python examples run as a user runs them, against the simulator."""
import os
import subprocess
import sys

from conftest import ROOT


def test_quick_start_runs(tmp_path):
    # A port folder and a home (the log) of its own.
    (tmp_path / "ports").mkdir()
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "HOME": str(tmp_path),
           "USERPROFILE": str(tmp_path), "QUAVERTON_PORT_DIR": str(tmp_path / "ports")}
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "python" / "quick_start.py")],
                         capture_output=True, text=True, timeout=120, env=env)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "device 1 at [10100. 10000.  5000.] µm" in run.stdout
    assert "device 2 at [10000. 10050.  5000.] µm" in run.stdout
    assert "refused: beyondTravel" in run.stdout
    # Three move frames: device 1, its linked follower, device 1 again.
    assert "3 moves; the last: [10100. 10050.  5000.] µm" in run.stdout
