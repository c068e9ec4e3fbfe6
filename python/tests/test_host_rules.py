"""The host scenarios of tests/scenarios/host_rules.json, played through quaverton.Controller, each
against a simulated controller of its own. The Octave class plays the same table
(tests/octave/host_rules.m) to the same expected outcomes; the table's "about" describes its step
language.

A step may expect an error's status word (``err.status``, as the last part of the Octave
identifier), where devices stand once the simulator shows them at rest (relative to the setup's
start, or to where they stood before the step), or the number of select frames the controller
received during the step. A step without an expected error must not raise, and a wait that
returns must return where the simulator has the device, at rest.

A scenario this class gets wrong today is in FAILS_TODAY with the reason: a strict expected
failure, so that the mark goes the day the fault is mended.
"""
import json
import re
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import quaverton
from quaverton import Controller
from quaverton.sim import Simulator

TABLE = json.loads((Path(__file__).resolve().parents[2] / "tests" / "scenarios" /
                    "host_rules.json").read_text())
STEP_UM = 0.0625                            # µm per microstep of the simulator's devices
START = np.array([160000, 160000, 80000]) * STEP_UM  # where every device starts, µm
SETTLE_S = 15.0                             # the longest wait for devices to come to rest
WAIT_S = 10.0                               # a wait's time limit unless the step gives one

# Scenarios that Controller gets wrong today, and why.
FAILS_TODAY = {
    "restart_of_the_controller":
        "move_by right after a short power cycle raises noReply (after 2.7 s): the module's "
        "relative move gives up once the controller has not answered for 1 s (the poller's query "
        "sent while the power was off waits out its time limit), though within its 5 s the "
        "controller answers again and is identified (3.6 s after the restart)",
}

assert set(FAILS_TODAY) <= {s["name"] for s in TABLE["scenarios"]}, \
    "FAILS_TODAY names a scenario the table lacks"

SIMULATOR_STEPS = ("knob", "drop", "restore", "restart", "delay")


def _parse(text):
    """The verb and the words after it ('[' and ']' only group numbers for the eye)."""
    verb, *words = re.findall(r"[^\s\[\]]+", text)
    return verb, words


def _simulator_line(verb, words):
    """The simulator's command for a simulator step."""
    if verb == "knob":
        return "knob " + " ".join(str(int(float(w))) for w in words)
    return " ".join([verb] + words)


class Play:
    """The steps of one scenario against its simulator and a Controller open on it."""

    def __init__(self, sim, c, devices):
        self.sim, self.c, self.devices = sim, c, devices
        self.timers = []

    def where(self):
        """Every device's place (µm) and whether it moves, as the simulator has them."""
        state = self.sim.state()["devices"]
        return {d: (np.array(state[d]["position"], dtype=float) * STEP_UM, state[d]["moving"])
                for d in self.devices}

    def at_rest(self, devices):
        """The places of the devices once the simulator shows them all at rest."""
        deadline = time.monotonic() + SETTLE_S
        while True:
            now = self.where()
            if not any(now[d][1] for d in devices):
                return {d: now[d][0] for d in devices}
            assert time.monotonic() < deadline, f"devices {devices} still moving: {now}"
            time.sleep(0.05)

    def run(self, verb, words):
        """Plays one step; returns what a wait returned."""
        c = self.c
        args = [float(w) for w in words if re.fullmatch(r"[-+.\d]+", w)]
        if verb in SIMULATOR_STEPS:
            self.sim.command(_simulator_line(verb, words))
            if verb == "knob":
                self.at_rest([int(args[0])])
            elif verb == "restart":
                assert self.sim.wait_until(lambda s: s.state()["power"] == "on", SETTLE_S)
        elif verb == "after":
            # A simulator step a while later, while the next steps run (and may block).
            assert words[1] in SIMULATOR_STEPS, f"after takes a simulator step, not {words[1]}"
            timer = threading.Timer(args[0], self.sim.command,
                                    [_simulator_line(words[1], words[2:])])
            timer.start()
            self.timers.append(timer)
        elif verb == "sleep":
            time.sleep(args[0])
        elif verb in ("online", "offline"):
            deadline = time.monotonic() + SETTLE_S
            while c.online != (verb == "online"):
                assert time.monotonic() < deadline, f"the controller did not go {verb}"
                time.sleep(0.05)
        elif verb == "link":
            c.link([int(a) for a in args])
        elif verb == "unlink":
            c.unlink()
        elif verb in ("moveBy", "moveTo", "moveRealBy"):
            move = {"moveBy": c.move_by, "moveTo": c.move_to, "moveRealBy": c.move_real_by}[verb]
            move(int(args[0]), args[1:4])
        elif verb == "wait":
            return c.wait_for_move(int(args[0]), args[1] if len(args) > 1 else WAIT_S)
        elif verb == "stop":
            c.stop()
        elif verb == "select":
            c.select(int(args[0]))
        elif verb == "home":
            c.home()
        else:
            raise ValueError(f"unknown step {verb}")
        return None

    def step(self, k, step):
        label = f"step {k} ({step['act']})"
        verb, words = _parse(step["act"])
        before = self.at_rest(self.devices) if "by" in step else None
        if "selects" in step:
            self.sim.clear()
        status, detail, returned = None, "", None
        try:
            returned = self.run(verb, words)
        except quaverton.QuavertonError as err:
            status, detail = err.status, f" ({err})"
        assert status == step.get("error"), \
            f"{label}: {status or 'no error'}, expected {step.get('error') or 'none'}{detail}"
        if "selects" in step:
            selects = sum(1 for _, _, f in self.sim.frames() if f[:1] == b"I")
            assert selects == step["selects"], \
                f"{label}: {selects} select frames, expected {step['selects']}"
        if verb == "wait" and status is None:
            there, moving = self.where()[int(words[0])]
            assert not moving and np.all(np.abs(returned - there) <= STEP_UM / 2), \
                f"{label}: returned {returned}, the controller has {there} (moving: {moving})"
        for key in ("at", "by"):
            if key not in step:
                continue
            expected = {int(d): np.array(v, dtype=float) for d, v in step[key].items()}
            now = self.at_rest(sorted(expected))
            moved = {d: now[d] - (START if key == "at" else before[d]) for d in expected}
            assert all(np.all(np.abs(moved[d] - expected[d]) <= STEP_UM / 2) for d in expected), \
                f"{label}: devices moved {moved} µm ({key}), expected {expected}"


def _param(scenario):
    reason = FAILS_TODAY.get(scenario["name"])
    marks = [pytest.mark.xfail(strict=True, raises=AssertionError, reason=reason)] if reason else []
    return pytest.param(scenario, id=scenario["name"], marks=marks)


@pytest.mark.parametrize("scenario", [_param(s) for s in TABLE["scenarios"]])
def test_host_scenario(scenario, port):
    setup = scenario.get("setup", {})
    devices = [int(d) for d in setup.get("devices", [1, 2])]
    with Simulator(port, devices=devices, travel_speed=setup.get("speed"),
                   active=setup.get("active"),
                   ack_immediate=not setup.get("ackAtEnd", True)) as sim, Controller(port) as c:
        if setup.get("link"):
            c.link(setup["link"])
        play = Play(sim, c, devices)
        try:
            for k, step in enumerate(scenario["steps"], 1):
                play.step(k, step)
        finally:
            for timer in play.timers:
                timer.join()
