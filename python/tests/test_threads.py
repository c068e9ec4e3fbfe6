"""Threads on the units: a stop from a second thread reaches its controller while another thread's
long command runs, on the same unit or on another, and a command on one unit never waits for a
command on another."""
import contextlib
import threading
import time

import pytest

import quaverton
from quaverton.sim import Simulator

import conftest

STOP_WITHIN_S = 0.3  # from the call to the stop's frame on the wire
START = (64000, 64000, 32000)  # device 1 of unit A: 4000 µm from the origin in X and Y
WORK = "1600,1600,1600"  # the work position 100 µm from the origin: a short Y after the home


def _frames(sim, letter, since):
    return [first for first, _, frame in sim.frames() if frame[:1] == letter and first >= since]


def _await_frame(sim, letter, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not _frames(sim, letter, 0.0):
        assert time.monotonic() < deadline, f"no {letter!r} frame"
        time.sleep(0.01)


# (name, A's long command, its frame's letter, its answer when a stop of A ends it, its answer
# when it runs its course). At the simulator's 3000 µm/s each travel takes 1.3 s: a move of
# 4000 µm in X, a home of 4000 µm, a work position after that home.
LONG_COMMANDS = [
    ("move", ("SetCurrentPosition", 1, 8000, 4000, 2000), b"M", 0, 0),
    ("home", ("CommandHome",), b"H", 0, 1),
    ("workpos", ("CommandWorkPos",), b"H", -1, 1),
]
CASES = [pytest.param(c, unit, id=f"{c[0]}-stop-{unit}")
         for c in LONG_COMMANDS for unit in ("same", "other")]


@contextlib.contextmanager
def _unit(simulator):
    """The handle of a unit open on `simulator`, closed at the end."""
    handle = quaverton.call("InitializeUnit", simulator.port)
    assert handle > 0
    try:
        yield handle
    finally:
        quaverton.call("CloseUnit", handle)


@pytest.fixture
def units(request, port):
    """Unit A (device 1 at START) and, for a stop on another unit, unit B, each on a simulator
    of its own: ((sim A, sim B), (A, B)); B is None for a stop on A."""
    with contextlib.ExitStack() as stack:
        sim_a = stack.enter_context(
            Simulator(port, positions={1: START}, extra_args=["--work", WORK]))
        a = stack.enter_context(_unit(sim_a))
        sim_b = b = None
        if request.node.callspec.params["unit"] == "other":
            sim_b = stack.enter_context(Simulator(next(conftest._PORTS)))
            b = stack.enter_context(_unit(sim_b))
        yield (sim_a, sim_b), (a, b)


@pytest.mark.parametrize("case, unit", CASES)
def test_a_stop_reaches_the_wire_while_another_thread_runs_a_long_command(units, case, unit):
    """The stop goes out within 0.3 s of the call, also while A's thread waits for a move's or a
    home's acknowledgement or for CommandWorkPos's home. On A it ends that command as a stop
    does: the move stopped short (0), the home unacknowledged (0), no work position (-1,
    stopped). On B it leaves A's command to its course, and B's other commands go too."""
    name, command, letter, stopped_answer, answer = case
    (sim_a, sim_b), (a, b) = units
    done = {}

    def run():
        done["answer"] = quaverton.call_with_status(command[0], a, *command[1:])
        done["at"] = time.monotonic()

    long_command = threading.Thread(target=run)
    long_command.start()
    try:
        _await_frame(sim_a, letter)
        time.sleep(0.2)  # within the acknowledgement's wait
        target_sim, target = (sim_a, a) if unit == "same" else (sim_b, b)
        called = target_sim.now()  # the call comes after this
        stopped_at = time.monotonic()
        assert quaverton.call("CommandInterrupt", target) == 1
        if unit == "other":
            assert quaverton.call("GetVersion", b) == 330
            assert quaverton.call("SetCurrentDevice", b, 1) == 0
            assert long_command.is_alive(), "B's commands waited for A's"
    finally:
        long_command.join(15)
    stops = _frames(target_sim, b"\x03", called)
    assert len(stops) == 1
    assert stops[0] - called < STOP_WITHIN_S

    result, status, _ = done["answer"]
    if unit == "other":
        assert (result, status) == (answer, "")
        assert not sim_a.state()["devices"][1]["moving"]
        return
    assert result == stopped_answer
    assert status == ("QuavertonMex:stopped" if name == "workpos" else "")
    # Its wait ended with the stop: a move's 2 s and a home's 10 s are not waited out, nor the
    # work position's 90 s (it samples every 0.25 s).
    assert done["at"] - stopped_at < 0.6
    device = sim_a.state()["devices"][1]
    assert not device["moving"]
    assert device["position"][0] not in (START[0], 128000, 0)  # stopped on its way
    assert not _frames(sim_a, b"Y", 0.0)
