"""``quaverton.Controller``: one controller (a unit of the module) and its up to four devices."""
from __future__ import annotations

import math
import re
import threading
import time
from dataclasses import dataclass
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core
from .errors import (BadArgument, BeyondTravel, Closed, MoveTimeout, NoReply, NotConnected,
                     Offline, QuavertonError, StoppedShort, error_for)

__all__ = ["Controller", "Reading", "TravelState"]

Vector = Union[Sequence[float], np.ndarray]

# Travel phases as GetTravelState answers them.
_NONE, _TO_TARGET, _ARRIVED, _STOPPED_SHORT, _TO_OWN_PLACE, _CAME_TO_REST = range(6)
_PHASE_NAMES = {_NONE: "none", _TO_TARGET: "to target", _ARRIVED: "arrived",
                _STOPPED_SHORT: "stopped short", _TO_OWN_PLACE: "to its own place",
                _CAME_TO_REST: "came to rest"}

# Objects per handle: two objects of one port share its unit; the last one closes it.
_OWNERS: Dict[int, int] = {}
_OWNERS_LOCK = threading.Lock()
_EXITING = False  # Python is exiting: every unit is closed already


@dataclass(frozen=True)
class Reading:
    """The controller's latest reading of a device.

    Attributes:
        position: device frame, µm, shape (3,); NaN for a device never read.
        real: real frame, µm, shape (3,).
        age: seconds since the reading (inf for none).
        count: readings of the device since the unit opened (0: none).
    """
    position: np.ndarray
    real: np.ndarray
    age: float
    count: int


@dataclass(frozen=True)
class TravelState:
    """Where a device's travel stands, as the module judges it from the readings.

    Attributes:
        phase: 0 no travel known, 1 on its way to the target, 2 read at the target, 3 came to
            rest away from it, 4 on its way where the controller chose (home, centre, work
            position) or stopping after a stop, 5 came to rest there.
        target: the last target the module sent (µm, device frame).
        readings: readings of the device since that travel began.
    """
    phase: int
    target: np.ndarray
    readings: int

    @property
    def name(self) -> str:
        """The phase in words."""
        return _PHASE_NAMES.get(self.phase, "unknown")


def _port_number(port: Union[int, str]) -> int:
    if isinstance(port, str):
        match = re.fullmatch(r"\s*[Cc][Oo][Mm](\d{1,3})\s*", port)
        if not match:
            raise BadArgument("the port must be a number from 1 to 255 or its name, e.g. 3 or "
                              "'COM3'", context="quaverton.Controller")
        port = int(match.group(1))
    if isinstance(port, bool) or not isinstance(port, (int, np.integer)) or not 1 <= port <= 255:
        raise BadArgument("the port must be a whole number from 1 to 255 (3 for COM3)",
                          context="quaverton.Controller")
    return int(port)


def _vector(value: Vector, context: str, what: str) -> np.ndarray:
    try:
        v = np.asarray(value, dtype=float).reshape(-1)
    except (TypeError, ValueError):
        v = np.zeros(0)
    if v.size != 3:
        raise BadArgument(f"the {what} must be three numbers [x, y, z] in micrometres",
                          context=context)
    return v


def _fmt(v: np.ndarray) -> str:
    return "[" + " ".join(f"{x:g}" for x in v) + "]"


class Controller:
    """One motion controller on a serial line and its up to four devices.

    ``Controller(3)`` or ``Controller('COM3')`` opens the controller on COM3; as a context
    manager (``with Controller(3) as c:``) it is closed at the end of the block, otherwise by
    ``close()`` (or when the object goes away). Two objects of one port share its unit; the last
    one to close closes it.

    Positions are NumPy arrays ``[x, y, z]`` in micrometres. ``position`` and ``real_position``
    are what the controller last reported (its poller reads the active device several times a
    second); ``target`` is where the module last sent a device. The device frame is the device's
    own axes; the real frame is the device frame mirrored in X for a left-handed device and
    turned by the device angle (``set_device_type``, ``set_device_angle``, ``calibrate_calc``).

    Every method raises a ``QuavertonError`` when something did not happen, with the module's
    status as ``err.status`` (``'beyondTravel'``, ``'noSuchPort'``, ...): ``LineDown``,
    ``Offline``, ``BeyondTravel``, ``MoveTimeout``, ``NoReply`` and a few more have classes of
    their own. A move that raised was not made, or its outcome is not known; except
    ``'followerRefused'`` and ``'leaderStayed'``, which say which of linked devices moved.

    The truth rules: nothing is taken for a position that the controller did not report.
    ``move_by`` starts from the target of the device's last move only while the readings show it
    on its way there or there; otherwise from a reading (a fresh one for a device that is not
    active). ``wait_for_move`` returns when the module has read the device at its target (or at
    rest, for home, centre and stop), and raises when it came to rest elsewhere, the controller
    stopped answering or the time ran out. Moves are refused, nothing sent, while the controller
    is offline.

    Blocking: every call lets other Python threads run while it waits on the line; a second
    thread can read positions at any time. A move blocks until the controller acknowledges it
    (up to about 3 s); ``home`` and ``centre`` up to about 11 s; ``wait_for_move`` waits in
    Python, so Ctrl-C (KeyboardInterrupt) ends it at once (the device goes on: ``stop()``).

    Example, with a simulated controller on COM3 (``quaverton.sim.Simulator(3)``)::

        with quaverton.Controller(3) as c:
            c.move_by(1, [100, 0, 0])     # device 1, 100 µm along its X
            c.wait_for_move(1)            # until the controller reports it there
            print(c.position(1))
    """

    POLL_S = 0.05            # waits look at the readings this often
    REST_READINGS = 3        # readings in a row, unchanged, that show a device at rest
    SELECT_SETTLE_S = 0.2    # after a select's reply, the controller needs this before a move
    OFFLINE_GRACE_S = 1.0    # offline for this long ends a wait
    STALE_S = 1.0            # a reading older than this is stale
    NEAR_ORIGIN_UM = 16.0    # home reached: any axis this close to 0
    HOME_LIMIT_S = 90.0      # the longest home run
    DEFAULT_TIMEOUT_S = 60.0
    TRAVEL_STEPS = 400000    # microsteps per axis

    def __init__(self, port: Union[int, str]) -> None:
        """Opens the controller on COM<port> (``3`` or ``'COM3'``).

        Raises a ``QuavertonError`` with status ``noSuchPort`` (no such port), ``portInUse``
        (another program holds it), ``noController`` (nothing answers on it) or
        ``allSlotsTaken`` (eight controllers are open). Blocks while the module identifies the
        controller: about 1 s, up to about 10 s when nothing answers.
        """
        self.port: int = _port_number(port)
        self.handle: int = 0
        self.firmware: float = math.nan
        self.log_note: str = ""
        self.step_sizes = np.full((4, 2), 0.0625)  # µm per microstep, row d-1: [xy, z]
        self._link_mask: Optional[int] = None  # linked devices as set here (None: unknown)
        self._last_moved = 0                    # device of the last move sent here (0: none)
        context = f"quaverton.Controller({self.port})"
        handle, status, message = _core.call_with_status("InitializeUnit", self.port)
        if status in ("QuavertonMex:logElsewhere", "QuavertonMex:noLog"):
            self.log_note = message
            status = ""
        if not 1 <= handle <= 8:
            raise error_for(status or "QuavertonMex:openFailed",
                            message or f"the port could not be opened (answer {handle})", context)
        if status:
            raise error_for(status, message, context)
        self.handle = int(handle)
        with _OWNERS_LOCK:
            _OWNERS[self.handle] = _OWNERS.get(self.handle, 0) + 1
        try:
            self.firmware = self._call(context, "GetVersion") / 100.0
        except BaseException:
            self.close()
            raise

    # --- life --------------------------------------------------------------------------------

    def close(self) -> None:
        """Closes the controller; the object raises ``Closed`` from then on.

        The unit itself closes when no other object opened the same port. Blocks while the
        poller stops: at most a few seconds. Closing a closed object does nothing.
        """
        handle, self.handle = self.handle, 0
        if handle <= 0 or _EXITING:
            return
        with _OWNERS_LOCK:
            left = _OWNERS.get(handle, 1) - 1
            if left > 0:
                _OWNERS[handle] = left
            else:
                _OWNERS.pop(handle, None)
        # Only a unit that is still this port's (after quaverton.shutdown() the handle may name
        # another port's unit).
        if left <= 0 and _core.call("GetUnitPort", handle) == self.port:
            _core.call("CloseUnit", handle)

    def __enter__(self) -> "Controller":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def is_open(self) -> bool:
        """True until ``close`` (and while the module still has this port's unit)."""
        return self.handle > 0 and _core.call("GetUnitPort", self.handle) == self.port

    # --- calls -------------------------------------------------------------------------------

    def _require_open(self, context: str) -> int:
        if not self.is_open:
            raise Closed(f"the controller on COM{self.port} was closed. Open it again: "
                         f"quaverton.Controller({self.port})", context=context)
        return self.handle

    def _call(self, context: str, command: str, *args: object):
        """One command of this unit (the handle goes first), raising its status."""
        handle = self._require_open(context)
        answer, status, message = _core.call_with_status(command, handle, *args)
        if status:
            raise error_for(status, message, context)
        return answer

    def _state(self, context: str) -> np.ndarray:
        """[online, active device, connected flags d1..d4]."""
        return self._call(context, "GetUnitState", self.port)

    def _require_online(self, context: str) -> None:
        if self._call(context, "GetDeviceStatus") != 1:
            raise Offline(f"the controller on COM{self.port} is offline: it did not answer the "
                          f"position poller. Nothing was sent. Check its power and cable; "
                          f"online turns true when it answers again", context=context)

    def _device(self, device: Optional[int], context: str) -> int:
        if device is None:
            return int(self._call(context, "GetCurrentDevice"))
        if isinstance(device, bool) or not isinstance(device, (int, np.integer)) or \
                not 1 <= device <= 4:
            raise BadArgument("the device must be a number from 1 to 4", context=context)
        self._require_open(context)
        return int(device)

    # --- state -------------------------------------------------------------------------------

    @property
    def online(self) -> bool:
        """True while the controller answers the position poller."""
        return self._call("online", "GetDeviceStatus") == 1

    @property
    def active_device(self) -> int:
        """The device the controller has selected (1 to 4)."""
        return int(self._call("active_device", "GetCurrentDevice"))

    @property
    def connected_devices(self) -> List[int]:
        """The devices the controller has, e.g. ``[1, 2]``."""
        mask = self._call("connected_devices", "GetDeviceMask")
        return [d + 1 for d in range(4) if mask[d] != 0]

    def reading(self, device: Optional[int] = None) -> Reading:
        """The controller's latest reading of a device (None: the active one), at once."""
        d = self._device(device, "reading")
        m = self._call(f"reading({d})", "GetMeasuredPosition", d, self.port)
        return Reading(m[0:3].copy(), m[3:6].copy(), float(m[6]), int(m[7]))

    def position(self, device: Optional[int] = None) -> np.ndarray:
        """Device-frame position ``[x, y, z]`` (µm) as the controller last reported it.

        Never a target: right after a move it shows the last reading from before the device
        set off, until the poller reads it again. Another device than the active one is as old
        as its last time as the active device (``reading(d).age``). NaN for a device never
        read. Answers at once, also while another thread's call waits on the line.
        """
        return self.reading(device).position

    def real_position(self, device: Optional[int] = None) -> np.ndarray:
        """Real-frame position ``[x, y, z]`` (µm) as the controller last reported it."""
        return self.reading(device).real

    def read_position(self, device: int) -> np.ndarray:
        """A fresh reading of a device, active or not (the module selects it for the reading
        and the active device again, with nothing moved): about 0.1 s for the active device,
        0.7 s for another. Raises ``NoReply`` or ``LineDown`` when none could be taken."""
        d = self._device(device, "read_position")
        m = self._call(f"read_position({d})", "ReadMeasuredPosition", d, self.port)
        return m[0:3].copy()

    def travel_state(self, device: Optional[int] = None) -> TravelState:
        """Where a device's travel stands, as the module judges it (see ``TravelState``)."""
        d = self._device(device, "travel_state")
        t = self._call(f"travel_state({d})", "GetTravelState", d)
        return TravelState(int(t[0]), t[1:4].copy(), int(t[4]))

    def target(self, device: Optional[int] = None) -> np.ndarray:
        """Where the module last sent a device: ``[x, y, z]`` (µm, device frame).

        NaN when there is none, or when a later command sent the device where the controller
        chose (home, centre, work position) or stopped it. Whether it got there:
        ``wait_for_move``.
        """
        t = self.travel_state(device)
        if t.phase in (_TO_TARGET, _ARRIVED, _STOPPED_SHORT):
            return t.target
        return np.full(3, math.nan)

    def update(self) -> int:
        """Reads the active device's position from the controller now; returns that device.
        Blocks for one position query: about 0.1 s, up to about 4 s without a reply."""
        return int(self._call("update", "UpdateCurrentPosition"))

    # --- moves -------------------------------------------------------------------------------

    def _steps(self, d: int) -> np.ndarray:
        xy, z = self.step_sizes[d - 1]
        return np.array([xy, xy, z])

    def _check_target(self, context: str, d: int, t: np.ndarray) -> None:
        if not np.all(np.isfinite(t)):
            raise QuavertonError("the target is not a finite number. Nothing was sent.",
                                 "notANumber", identifier="QuavertonMex:notANumber",
                                 context=context)
        if np.any(t < 0):
            raise QuavertonError("the target is below 0; the travel runs from 0 up. Nothing was "
                                 "sent.", "negativeTarget", context=context)
        counts = np.floor(t / self._steps(d) + 0.5)
        if np.any(counts > self.TRAVEL_STEPS):
            raise BeyondTravel(f"the target is past the travel limit ({self.TRAVEL_STEPS} "
                               f"microsteps, {_fmt(self.TRAVEL_STEPS * self._steps(d))} µm for "
                               f"device {d}). Nothing was sent.",
                               identifier="QuavertonMex:beyondTravel", context=context)

    def _select_settled(self, context: str, d: int) -> None:
        """Selects d unless it is active; then gives the controller its 0.2 s before a move."""
        if self._select(context, d):
            time.sleep(self.SELECT_SETTLE_S)

    def _select(self, context: str, d: int) -> bool:
        state = self._state(context)
        if int(state[1]) == d:
            return False
        if state[1 + d] == 0:
            connected = [k + 1 for k in range(4) if state[2 + k] != 0]
            raise NotConnected(f"device {d} is not connected to the controller on "
                               f"COM{self.port} (connected: {connected}); nothing was sent.",
                               identifier="QuavertonMex:notConnected", context=context)
        self._call(context, "SetCurrentDevice", d)
        return True

    def _move(self, context: str, command: str, d: int, t: np.ndarray) -> None:
        try:
            self._call(context, command, d, float(t[0]), float(t[1]), float(t[2]))
        except QuavertonError as err:
            # The device moved; a linked device could not follow, or only the followers moved.
            if err.status in ("followerRefused", "leaderStayed"):
                self._last_moved = d
            raise
        self._last_moved = d

    def _start_point(self, context: str, d: int, real: bool) -> np.ndarray:
        """Where a relative move of d starts: the target of its last move while the readings
        show it on its way there (the active device) or there; else where it is read now."""
        cols = slice(3, 6) if real else slice(0, 3)
        travel = self.travel_state(d)
        active = self.active_device == d
        if active:
            m = self._call(context, "GetMeasuredPosition", d, self.port)
            if not real and travel.phase == _TO_TARGET:
                return travel.target  # on its way, as the poller's readings show
            if m[7] <= 0 or m[6] > self.STALE_S:
                self._call(context, "UpdateCurrentPosition")
                m = self._call(context, "GetMeasuredPosition", d, self.port)
        else:
            # The poller does not read it: only a fresh reading says where it is.
            m = self._call(context, "ReadMeasuredPosition", d, self.port)
        if not real and travel.phase in (_TO_TARGET, _ARRIVED) and \
                np.all(np.abs(m[0:3] - travel.target) <= self._steps(d) / 2):
            return travel.target
        return m[cols].copy()

    def move_to(self, device: int, target: Vector) -> None:
        """Moves a device to ``[x, y, z]`` (µm) in its own frame; does not wait for it.

        A device that is not active is selected first (the move goes 0.2 s after the
        controller's reply to the select). The target is rounded to whole microsteps.
        Refused before anything is sent: ``negativeTarget`` for an axis below 0,
        ``BeyondTravel`` past the travel limit, ``notANumber`` for NaN or inf,
        ``NotConnected`` for a device the controller does not have, ``Offline`` while the
        controller does not answer. ``LineDown``: the line failed as the move was written;
        nothing moved. Blocks until the controller acknowledges the move (up to about 3 s).
        """
        d = self._device(device, "move_to")
        t = _vector(target, f"move_to({d}, ...)", "target")
        context = f"move_to({d}, {_fmt(t)})"
        self._check_target(context, d, t)
        self._require_online(context)
        self._select_settled(context, d)
        self._move(context, "SetCurrentPosition", d, t)

    def move_by(self, device: int, delta: Vector) -> None:
        """Moves a device by ``[dx, dy, dz]`` (µm) in its own frame; does not wait for it.

        From where the device really is: from the target of the device's last move only while
        the module's readings show it on its way there (the active device) or read there;
        otherwise from the latest reading of the active device (taken afresh when it is older
        than 1 s), or from a fresh reading of a device that is not active. Two ``move_by`` in a
        row add up. Errors and blocking as ``move_to``.
        """
        d = self._device(device, "move_by")
        v = _vector(delta, f"move_by({d}, ...)", "displacement")
        context = f"move_by({d}, {_fmt(v)})"
        self._require_online(context)
        t = self._start_point(context, d, real=False) + v
        self._check_target(context, d, t)
        self._select_settled(context, d)
        self._move(context, "SetCurrentPosition", d, t)

    def move_real_to(self, device: int, target: Vector) -> None:
        """Moves a device to ``[x, y, z]`` (µm) in the real frame; does not wait for it.

        As ``move_to``; the module turns the target into the device frame, and an axis that
        comes out below 0 there is sent as 0.
        """
        d = self._device(device, "move_real_to")
        t = _vector(target, f"move_real_to({d}, ...)", "target")
        context = f"move_real_to({d}, {_fmt(t)})"
        if not np.all(np.isfinite(t)):
            raise QuavertonError("the target is not a finite number. Nothing was sent.",
                                 "notANumber", identifier="QuavertonMex:notANumber",
                                 context=context)
        self._require_online(context)
        self._select_settled(context, d)
        self._move(context, "SetRealPosition", d, t)

    def move_real_by(self, device: int, delta: Vector) -> None:
        """Moves a device by ``[dx, dy, dz]`` (µm) in the real frame; does not wait for it.

        From where the device is read (the latest reading of the active device, a fresh one of
        another); errors and blocking as ``move_real_to``.
        """
        d = self._device(device, "move_real_by")
        v = _vector(delta, f"move_real_by({d}, ...)", "displacement")
        context = f"move_real_by({d}, {_fmt(v)})"
        self._require_online(context)
        t = self._start_point(context, d, real=True) + v
        self._select_settled(context, d)
        self._move(context, "SetRealPosition", d, t)

    def wait_for_move(self, device: int, timeout: float = DEFAULT_TIMEOUT_S) -> np.ndarray:
        """Waits until the controller reports a device at rest where it was sent; its position.

        Selects the device if it is not active (the poller reads only the active device), then
        waits on the module's judgement of its travel: it returns once the device is read at
        the target of its last move, or, after home, centre or stop, once it came to rest; with
        no travel known, once 3 fresh readings in a row are the same.

        Raises ``StoppedShort`` when the device came to rest away from its target (a stall or a
        hand), ``MoveTimeout`` when ``timeout`` seconds pass, ``NoReply`` when the controller
        stops answering for 1 s, ``'linkedFollower'`` for a linked device that is not active
        while linking is on (wait for the device that was moved instead). Ctrl-C (KeyboardInterrupt) ends the wait at once; the device
        goes on (``stop()`` stops it).
        """
        d = self._device(device, "wait_for_move")
        context = f"wait_for_move({d})"
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float, np.number)) or \
                not timeout > 0:
            raise BadArgument("the timeout must be a positive number of seconds",
                              context=context)
        mask = self._link_mask or 0
        if mask & 15 and mask & (1 << (d - 1)) and d != self._last_moved and \
                self.active_device != d:
            # Selected while it travels, a follower's move would look like a hand move to the
            # poller, which would pass it on to the other members once it comes to rest.
            instead = (f"wait for the device that was moved (wait_for_move({self._last_moved}))"
                       if self._last_moved else "wait for the active device")
            raise QuavertonError(f"device {d} is linked and not the active device; selecting it "
                                 f"now would make its travel look like a hand move. Instead "
                                 f"{instead}, or unlink() first.", "linkedFollower",
                                 context=context)
        start = time.monotonic()
        self._select(context, d)
        m = self._call(context, "GetMeasuredPosition", d, self.port)
        seen, run = m[7], 0
        offline_since: Optional[float] = None
        while True:
            time.sleep(self.POLL_S)
            travel = self.travel_state(d)
            n = self._call(context, "GetMeasuredPosition", d, self.port)
            online = self._call(context, "GetDeviceStatus") == 1
            elapsed = time.monotonic() - start
            if n[7] > seen:
                run = run + 1 if run > 0 and np.array_equal(n[0:6], m[0:6]) else 1
                m, seen = n, n[7]
            if online:
                offline_since = None
                if travel.phase in (_ARRIVED, _CAME_TO_REST):
                    return m[0:3].copy()
                if travel.phase == _NONE and run >= self.REST_READINGS:
                    return m[0:3].copy()
                if travel.phase == _STOPPED_SHORT:
                    raise StoppedShort(f"device {d} came to rest at {_fmt(m[0:3])} µm, away from "
                                       f"its target {_fmt(travel.target)} µm (a stall, or a "
                                       f"hand on the knob). move_by now starts from where it "
                                       f"is read.", context=context)
            elif offline_since is None:
                offline_since = elapsed
            elif elapsed - offline_since >= self.OFFLINE_GRACE_S:
                raise NoReply(f"the controller on COM{self.port} stopped answering while device "
                              f"{d} was last read at {_fmt(m[0:3])} µm. Check its power and "
                              f"cable; the device may still be moving.",
                              identifier="QuavertonMex:noReply", context=context)
            if elapsed >= timeout:
                raise MoveTimeout(f"after {timeout:g} s device {d} was not read at rest where "
                                  f"it was sent (travel: {travel.name}); last read at "
                                  f"{_fmt(m[0:3])} µm. Check that nothing blocks it (stop() "
                                  f"stops it), or wait longer.", context=context)

    def select(self, device: int) -> None:
        """Makes a device the controller's active device (the poller reads the active one)."""
        d = self._device(device, "select")
        if not self._select(f"select({d})", d):
            self._call(f"select({d})", "SetCurrentDevice", d)

    def home(self) -> None:
        """Sends the active device home; then ``wait_for_move(c.active_device)``.

        Refused with ``Offline``, nothing sent, while the controller does not answer. Blocks
        for the controller's acknowledgement, which comes at the end of the move, or for the
        module's 10 s (about 11.5 s); a longer home goes on after the call returns.
        """
        self._require_online("home")
        self._call("home", "CommandHome")

    def centre(self) -> None:
        """Sends the active device to the centre of its travel; refused and blocking as
        ``home``."""
        self._require_online("centre")
        self._call("centre", "CommandCenter")

    def stop(self) -> None:
        """Stops every move at once, where it is. Refused with ``Offline`` while the controller
        does not answer; blocks for its reply (about 0.1 s, up to 2.5 s: ``NoReply``)."""
        self._require_online("stop")
        self._call("stop", "CommandInterrupt")

    def work_position(self) -> None:
        """Homes the active device, waits until it is read near the origin (at most 90 s; Ctrl-C
        ends the wait), then sends it to the work position; does not wait for that.

        Raises ``QuavertonError`` ``'homeTimeout'`` when the device does not get home, ``NoReply``
        when the controller stops answering, ``Offline`` when it does not answer to begin with.
        """
        context = "work_position"
        self._require_online(context)
        d = self.active_device
        self._call(context, "CommandHome")
        start = time.monotonic()
        offline_since: Optional[float] = None
        while True:
            m = self._call(context, "GetMeasuredPosition", d, self.port)
            if np.any(m[0:3] <= self.NEAR_ORIGIN_UM):
                break
            elapsed = time.monotonic() - start
            if elapsed >= self.HOME_LIMIT_S:
                raise QuavertonError(f"device {d} was not home after {self.HOME_LIMIT_S:g} s "
                                     f"(last read at {_fmt(m[0:3])} µm); the work position was "
                                     f"not sent.", "homeTimeout", context=context)
            if self._call(context, "GetDeviceStatus") == 1:
                offline_since = None
            elif offline_since is None:
                offline_since = elapsed
            elif elapsed - offline_since >= self.OFFLINE_GRACE_S:
                raise NoReply(f"the controller on COM{self.port} stopped answering while device "
                              f"{d} went home; the work position was not sent.",
                              identifier="QuavertonMex:noReply", context=context)
            time.sleep(self.POLL_S)
        self._call(context, "CommandWorkPos")

    # --- settings ----------------------------------------------------------------------------

    def set_straight_line(self, on: bool, speed: int = 0) -> None:
        """Makes later moves straight lines (``on``, speed 1 slow to 15 fast) or plain ones.

        A straight-line move blocks for its whole travel (up to about 90 s); other threads
        run meanwhile, but nothing can stop it from this process: use plain moves with
        ``wait_for_move`` where a move may have to be stopped.
        """
        if on and not (isinstance(speed, (int, np.integer)) and 1 <= speed <= 15):
            raise BadArgument("the speed must be a whole number from 1 to 15",
                              context="set_straight_line")
        self._call(f"set_straight_line({bool(on)}, {speed})", "SetStraightLine", int(bool(on)),
                   int(speed))

    def set_device_type(self, device: int, handedness: int, type: int, xy_factor: float = 1.0,
                        z_factor: float = 1.0) -> None:
        """Sets a device's step sizes and handedness.

        ``type`` 0: 0.0625 µm per microstep on every axis; 1: 0.078125 µm on X and Y; the
        factors scale them (0, negative or not finite count as 1). ``handedness`` -1 makes a
        type-0 device left-handed (real X mirrored), 1 right-handed.
        """
        d = self._device(device, "set_device_type")
        context = f"set_device_type({d}, ...)"
        if handedness not in (1, -1) or type not in (0, 1):
            raise BadArgument("handedness must be 1 or -1, and type 0 or 1", context=context)
        self._call(context, "SetDeviceType", d, int(handedness), int(type), float(xy_factor),
                   float(z_factor))

        def usable(f: float) -> float:
            return f if math.isfinite(f) and f > 0 else 1.0
        base = 0.078125 if type == 1 else 0.0625
        self.step_sizes[d - 1] = [base * usable(float(xy_factor)), 0.0625 * usable(float(z_factor))]

    def set_diagonal_mode(self, mode: str, angle: float = 45.0) -> None:
        """Makes the active device travel along a line in one plane.

        ``mode`` ``'X-Z'``, ``'Y-Z'`` or ``'X-Y'``, ``angle`` in degrees from the first axis
        towards the second; ``'Off'`` ends it for the active device. The line passes through
        where the device stands now.
        """
        modes = {"x-z": "X-Z", "y-z": "Y-Z", "x-y": "X-Y", "off": "Off"}
        if not isinstance(mode, str) or mode.lower() not in modes:
            raise BadArgument("the mode must be 'X-Z', 'Y-Z', 'X-Y' or 'Off'",
                              context="set_diagonal_mode")
        if not math.isfinite(float(angle)):
            raise BadArgument("the angle must be a finite number of degrees",
                              context="set_diagonal_mode")
        context = f"set_diagonal_mode({modes[mode.lower()]!r}, {angle:g})"
        d = self.active_device
        self._call(context, "SetDiagonalMode", d, modes[mode.lower()], float(angle))

    def link(self, devices: Optional[Iterable[int]] = None) -> None:
        """Links devices so that they move as one (in the real frame), keeping their offsets.

        ``link([1, 2])``; ``link()`` every connected device. ``unlink()`` ends it;
        ``link_z(True)`` makes Z follow too.
        """
        if devices is None:
            mask = 16  # no device bit: the module links every connected device
        else:
            devices = sorted(set(int(d) for d in devices))
            if not devices or any(not 1 <= d <= 4 for d in devices):
                raise BadArgument("the devices must be numbers from 1 to 4, e.g. link([1, 2])",
                                  context="link")
            mask = sum(1 << (d - 1) for d in devices)
        self._call(f"link({devices if devices is not None else ''})", "SetLinkXY", mask)
        self._link_mask = mask

    def unlink(self) -> None:
        """Ends linking: each device moves on its own again."""
        self._call("unlink", "SetLinkXY", 0)
        self._link_mask = 0

    def link_z(self, on: bool) -> None:
        """Makes Z follow the leader of a linked move too (True), or not (False)."""
        self._call(f"link_z({bool(on)})", "SetLinkZ", int(bool(on)))

    def pair(self, other: "Controller") -> None:
        """Pairs this controller (the master) with another, so that their devices link."""
        if not isinstance(other, Controller):
            raise BadArgument("other must be a quaverton.Controller", context="pair")
        other._require_open("pair")
        self._call(f"pair(COM{other.port})", "SetDualUnits", other.handle)

    def unpair(self) -> None:
        """Ends this controller's pairing (its partner keeps its side until it unpairs)."""
        self._call("unpair", "SetDualUnits", 0)

    def device_angle(self, device: int) -> float:
        """The device angle in degrees: how far its axes are turned against real X."""
        d = self._device(device, "device_angle")
        return float(self._call(f"device_angle({d})", "GetDeviceAngle", d)[0])

    def set_device_angle(self, device: int, angle: float) -> None:
        """Sets the device angle in degrees."""
        d = self._device(device, "set_device_angle")
        if not math.isfinite(float(angle)):
            raise BadArgument("the angle must be a finite number of degrees",
                              context="set_device_angle")
        self._call(f"set_device_angle({d}, {angle:g})", "SetDeviceAngle", d, float(angle))

    def calibrate_set(self, point: int) -> None:
        """Stores where every device stands as calibration point 1, 2 or 3 (linking goes off)."""
        self._call(f"calibrate_set({point})", "CalibrateSet", self._point(point))
        self._link_mask = 0

    def calibrate_goto(self, point: int) -> None:
        """Drives every connected device back to its position of a stored point; then
        ``wait_for_move`` each. Refused with ``Offline`` while the controller does not answer."""
        p = self._point(point)
        self._require_online(f"calibrate_goto({p})")
        self._call(f"calibrate_goto({p})", "CalibrateGoto", p)

    def calibrate_calc(self, other: Optional["Controller"] = None) -> None:
        """Computes the device angles from calibration points 1 and 2 (with ``other``: also
        those of the paired controller)."""
        if other is None:
            self._call("calibrate_calc", "CalibrateCalc")
        else:
            other._require_open("calibrate_calc")
            self._call(f"calibrate_calc(COM{other.port})", "CalibrateCalc", other.handle)

    def calibrate_clear(self) -> None:
        """Forgets every calibration point; linking goes off."""
        self._call("calibrate_clear", "CalibrateClear")
        self._link_mask = 0

    # --- safe boxes ----------------------------------------------------------------------------

    def set_limits(self, device: int, box: Vector) -> None:
        """Gives a device a safe box: ``[xmin, xmax, ymin, ymax, zmin, zmax]`` in µm of its own
        (device) frame, ``nan`` or ``inf`` for no limit on that side. No move the module sends
        leaves it (a command, a linked device's, a diagonal correction, a calibration goto):
        such a move raises ``OutsideLimits`` and sends nothing. Home goes only to an origin
        inside the box; centre and the work position are refused while it is set. A hand on the
        knob stays free. The box lasts while the unit is open.

        >>> c.set_limits(2, [nan, nan, nan, nan, 1800, nan])   # Z never below 1800 µm
        """
        d = self._device(device, "set_limits")
        values = np.asarray(box, dtype=float).reshape(-1)
        if values.size != 6:
            raise BadArgument("the box is [xmin, xmax, ymin, ymax, zmin, zmax]",
                              context=f"set_limits({d})")
        self._call(f"set_limits({d})", "SetTravelLimits", d, values)

    def limits(self, device: int) -> np.ndarray:
        """The device's safe box, ``[xmin, xmax, ymin, ymax, zmin, zmax]`` µm, ``nan`` where
        there is no limit (all ``nan`` without a box)."""
        d = self._device(device, "limits")
        return np.asarray(self._call(f"limits({d})", "GetTravelLimits", d), dtype=float)

    def clear_limits(self, device: int) -> None:
        """Takes the device's safe box away."""
        d = self._device(device, "clear_limits")
        self._call(f"clear_limits({d})", "SetTravelLimits", d, [])

    @staticmethod
    def _point(point: int) -> int:
        if point not in (1, 2, 3):
            raise BadArgument("the point must be 1, 2 or 3", context="calibrate")
        return int(point)

    @staticmethod
    def available_ports() -> Tuple[List[int], List[int]]:
        """Port numbers with a port behind them: ``(free, in_use)``."""
        count, ports = _core.call("GetAvailablePorts")
        if count < 0:
            raise error_for("QuavertonMex:refused", "the ports could not be listed",
                            "available_ports")
        return [int(p) for p in ports if p > 0], [int(-p) for p in ports if p < 0]

    def __repr__(self) -> str:
        if not self.is_open:
            return f"<quaverton.Controller COM{self.port}: closed>"
        try:
            lines = [f"<quaverton.Controller COM{self.port} (handle {self.handle}), firmware "
                     f"{self.firmware:.2f}, {'online' if self.online else 'offline'}"]
            active = self.active_device
            for d in self.connected_devices:
                r = self.reading(d)
                mark = " active" if d == active else ""
                where = "not read yet" if r.count == 0 else f"at {_fmt(r.position)} µm"
                lines.append(f"  device {d}{mark} {where}")
            return "\n".join(lines) + ">"
        except QuavertonError as err:
            return f"<quaverton.Controller COM{self.port}: {err}>"
