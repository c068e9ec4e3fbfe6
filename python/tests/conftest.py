"""Fixtures of the Python tests: the package from the source tree with its native part from the
build folder, a port folder and a home (for the serial log) of each test process's own, and
simulated controllers on real pseudo-terminals.

QUAVERTON_BUILD names the build folder (default: build/ at the top of the repository).
"""
import atexit
import itertools
import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUAVERTON_BUILD", ROOT / "build")).resolve()
sys.path[:0] = [str(ROOT / "python"), str(BUILD / "python")]
os.environ.setdefault("QUAVERTON_SIM", str(BUILD / "quaverton-sim"))

# Before the module opens anything: this process's own ports and serial log.
WORK = Path(tempfile.mkdtemp(prefix="quaverton-pytest-"))
(WORK / "ports").mkdir()
(WORK / "home").mkdir()
os.environ["QUAVERTON_PORT_DIR"] = str(WORK / "ports")
os.environ["HOME"] = os.environ["USERPROFILE"] = str(WORK / "home")
atexit.register(shutil.rmtree, WORK, ignore_errors=True)

import quaverton  # noqa: E402
from quaverton.sim import Simulator  # noqa: E402

_PORTS = itertools.count(11)


@pytest.fixture
def port() -> int:
    """A port number no other test of this process uses."""
    return next(_PORTS)


@pytest.fixture
def sim(port):
    """A simulated controller (devices 1 and 2, the defaults of quaverton-sim) on a fresh port."""
    with Simulator(port) as s:
        yield s


@pytest.fixture
def controller(sim):
    """A Controller open on the simulator of `sim`."""
    with quaverton.Controller(sim.port) as c:
        yield c


@pytest.fixture
def log_path() -> Path:
    """The serial log this process writes."""
    return WORK / "home" / "Quaverton_SerialLog.txt"
