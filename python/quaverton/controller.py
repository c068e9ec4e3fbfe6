"""``quaverton.Controller``: one controller (a unit of the module) and its up to four devices.

The class holds no rule of motion of its own: where a relative move starts, when a wait is over,
the travel range, the step sizes and the link state are the module's (SetCurrentPositionBy,
JudgeWait, GetDeviceSettings, GetLinkState). A method checks its arguments and makes one call,
or loops over JudgeWait; what it adds is the words of this class and Python's exceptions.
"""
from __future__ import annotations

import functools
import math
import os
import re
import sys
import threading
import time
import warnings
from dataclasses import dataclass
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core
from .errors import (BadArgument, Closed, MoveTimeout, NoReply, NotConnected, Notice, Offline,
                     QuavertonError, StoppedShort, error_for)

__all__ = ["Controller", "Reading", "TravelState"]

Vector = Union[Sequence[float], np.ndarray]
Progress = Callable[[int, float, np.ndarray], object]

# Travel phases as GetTravelState answers them.
_NONE, _TO_TARGET, _ARRIVED, _STOPPED_SHORT, _TO_OWN_PLACE, _CAME_TO_REST = range(6)
_PHASE_NAMES = {_NONE: "none", _TO_TARGET: "to target", _ARRIVED: "arrived",
                _STOPPED_SHORT: "stopped short", _TO_OWN_PLACE: "to its own place",
                _CAME_TO_REST: "came to rest"}

# JudgeWait's verdicts.
_WAITING, _THERE, _SHORT, _AT_REST, _SILENT = range(5)

_DIAGONAL_NAMES = {1: "X-Z", 2: "Y-Z", 3: "X-Y"}

# Objects per handle: two objects of one port share its unit; the last one closes it. The
# generation counts quaverton.shutdown() calls: an object of an earlier one counts for no unit.
_OWNERS: Dict[int, int] = {}
_OWNERS_LOCK = threading.Lock()
_GENERATION = 0
_EXITING = False  # Python is exiting: every unit is closed already


def _units_gone() -> None:
    """Every unit was closed (quaverton.shutdown()): the objects open until now own none."""
    global _GENERATION
    with _OWNERS_LOCK:
        _OWNERS.clear()
        _GENERATION += 1

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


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


def _is_real(x: object) -> bool:
    """A real number as NumPy and Python have them (a bool counts as 1 or 0); text does not."""
    return isinstance(x, (int, float, np.integer, np.floating, np.bool_))


def _vector(value: Vector, context: str, what: str) -> np.ndarray:
    """Three real numbers; text, complex numbers or objects anywhere in it are refused (NumPy
    would read '100' as 100)."""
    if isinstance(value, np.ndarray):
        ok = value.dtype.kind in "biuf" and value.size == 3
    else:
        try:
            items = list(value)  # type: ignore[arg-type]
        except TypeError:
            items = []
        ok = len(items) == 3 and all(_is_real(x) for x in items)
    if not ok:
        raise BadArgument(f"the {what} must be three numbers [x, y, z] in micrometres",
                          context=context)
    return np.asarray(value, dtype=float).reshape(-1)


def _finite(t: np.ndarray, context: str) -> None:
    if not np.all(np.isfinite(t)):
        raise QuavertonError(f"the target is not a finite number on {_axes(~np.isfinite(t))}. "
                             f"Nothing was sent.", "notANumber",
                             identifier="QuavertonMex:notANumber", context=context)


def _axes(which: np.ndarray) -> str:
    names = [a for a, on in zip("XYZ", which) if on]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def _fmt(v: np.ndarray) -> str:
    return "[" + " ".join(f"{x:g}" for x in v) + "]"


def _fmt_um(v: np.ndarray) -> str:
    return "[" + " ".join(f"{x:.2f}" for x in v) + "]"


def _box_text(box: np.ndarray) -> str:
    parts = []
    for a, name in enumerate("XYZ"):
        low, high = box[2 * a], box[2 * a + 1]
        if not math.isnan(low) and not math.isnan(high):
            parts.append(f"{low:g} <= {name} <= {high:g}")
        elif not math.isnan(low):
            parts.append(f"{low:g} <= {name}")
        elif not math.isnan(high):
            parts.append(f"{name} <= {high:g}")
    return ", ".join(parts) + " µm"


def _devices_text(devices: Sequence[int]) -> str:
    return "[" + ", ".join(str(d) for d in devices) + "]"


# The module's texts name its own commands; a user of this class has its methods.
_CLASS_WORDS = [
    ("GetAvailablePorts lists the ports there are",
     "quaverton.Controller.available_ports() lists the ports there are"),
    ("GetDeviceStatus answers 0 while it is offline", "c.online is False while it is offline"),
    ("GetDeviceStatus answers 1 again once it answers",
     "c.online turns True again once it answers"),
    ("(GetDeviceMask shows which are)", "(c.connected_devices shows which are)"),
    ("Select it with SetCurrentDevice first", "Select it with c.select first"),
    ("Close one with CloseUnit first", "Close one (c.close()) first"),
    ("or change the box with SetTravelLimits", "or change the box with c.set_limits"),
    ("Use the handle InitializeUnit answered (1 to 8)",
     "Open the controller again with quaverton.Controller(port)"),
    ("then open the unit again", "then open it again with quaverton.Controller(port)"),
    ("Check the cable and the adapter, then close and open the unit.",
     "Check the cable and the adapter: the unit opens the line again by itself once the port "
     "is back (c.online turns True within about 2 s of that); only when it does not, "
     "c.close() and open the controller again."),
    ("ReadMeasuredPosition", "read_position"),
]
_CLEAR_BOX = re.compile(r"clear the box first with SetTravelLimits\(h, (\d), \[\]\)")
_OPEN_AGAIN = re.compile(r"Open COM(\d+) again\.")


def _class_words(message: str, command: str) -> str:
    """The module's message in the words of this class: its methods and properties, not the
    module's commands (the call that raised stands in front of the message already)."""
    if message.startswith(command + ": "):
        message = message[len(command) + 2:]
    for raw, ours in _CLASS_WORDS:
        message = message.replace(raw, ours)
    message = _CLEAR_BOX.sub(r"clear the box first with c.clear_limits(\1)", message)
    return _OPEN_AGAIN.sub(r"Open it again: quaverton.Controller(\1).", message)


def _outside_package() -> int:
    """The stack level of the first frame outside this package, for ``warnings.warn``."""
    level, frame = 1, sys._getframe(1)
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE_DIR):
        frame = frame.f_back
        level += 1
    return level


def _noticing(method):
    """A command method: after it, whatever the poller saw meanwhile is told as a ``Notice``."""
    @functools.wraps(method)
    def run(self: "Controller", *args, **kwargs):
        try:
            result = method(self, *args, **kwargs)
        except BaseException as err:
            self._take_notices(err)
            raise
        self._take_notices()
        return result
    return run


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
    What the poller saw between commands (a hand took a device outside its safe box, the
    controller restarted, a hand move passed on to linked devices) is no error: after each
    command method it comes as a ``quaverton.Notice`` warning (``warnings``).

    The truth rules are the module's, the same as from MATLAB: nothing is taken for a position
    that the controller did not report. ``move_by`` starts from the target of the device's last
    move only while the readings show it on its way there; otherwise from a reading of the
    device, taken for it when the one there is could be out of date. ``wait_for_move`` returns
    when the module has read the device at rest at its target (or at rest, after home, centre
    and stop), and raises when it came to rest elsewhere, the controller stopped answering or
    the time ran out. Moves are refused, nothing sent, while the controller is offline.

    Blocking: every call lets other Python threads run while it waits on the line; a second
    thread can read positions at any time, and ``stop()`` from another thread waits for no other
    command. A move blocks until the controller acknowledges it, which it does at the end of the
    travel (at most about 2.5 s); ``home`` and ``centre`` up to about 11.5 s. When the controller
    stops answering just as a call goes out, the call waits out the poller's unanswered queries
    and then its own time limit: about 6.5 s for a select or the move of a device that is not
    active, 4.5 s for a stop (``NoReply``), 8.5 s for a move of the active device (``Offline``:
    it went out, whether it moved is not known), 17 s for home and centre (no error:
    ``wait_for_move`` then raises ``NoReply``). ``wait_for_move`` and ``work_position`` wait in
    Python, so Ctrl-C (KeyboardInterrupt) ends them at once (the device goes on: ``stop()``).

    Example, with a simulated controller on COM3 (``quaverton.sim.Simulator(3)``)::

        with quaverton.Controller(3) as c:
            c.move_by(1, [100, 0, 0])     # device 1, 100 µm along its X
            c.wait_for_move(1)            # until the controller reports it there
            print(c.position(1))
    """

    POLL_S = 0.05            # waits ask the module this often
    SELECT_SETTLE_S = 0.2    # after a select's reply, the controller needs this before a move
    STALE_S = 1.0            # the display marks a reading older than this as stale
    DEFAULT_TIMEOUT_S = 60.0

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
        self._generation = -1
        context = f"quaverton.Controller({self.port})"
        handle, status, message = _core.call_with_status("InitializeUnit", self.port)
        if status in ("QuavertonMex:logElsewhere", "QuavertonMex:noLog"):
            self.log_note = message
            status = ""
        if not 1 <= handle <= 8:
            raise error_for(status or "QuavertonMex:openFailed",
                            _class_words(message, "InitializeUnit")
                            or f"the port could not be opened (answer {handle})", context)
        if status:
            raise error_for(status, _class_words(message, "InitializeUnit"), context)
        self.handle = int(handle)
        with _OWNERS_LOCK:
            _OWNERS[self.handle] = _OWNERS.get(self.handle, 0) + 1
            self._generation = _GENERATION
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
            if self._generation != _GENERATION:
                return  # its unit went with quaverton.shutdown(); the handle is another's now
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

    def _closed(self, context: str) -> Closed:
        return Closed(f"the controller on COM{self.port} was closed. Open it again: "
                      f"quaverton.Controller({self.port})", context=context)

    def _require_open(self, context: str) -> int:
        if not self.is_open:
            raise self._closed(context)
        return self.handle

    def _send(self, context: str, command: str, *args: object):
        """One command of this unit (the handle goes first), raising its status in the words
        of this class."""
        answer, status, message = _core.call_with_status(command, self.handle, *args)
        if status:
            if status == "QuavertonMex:noSuchUnit":
                self._require_open(context)  # closed: say so; else the module's own words
            raise error_for(status, _class_words(message, command), context)
        return answer

    def _call(self, context: str, command: str, *args: object):
        """``_send`` after the open check (the handle may name another port's unit after
        ``quaverton.shutdown()``)."""
        self._require_open(context)
        return self._send(context, command, *args)

    def _state(self, context: str) -> np.ndarray:
        """[online, active device, connected flags d1..d4], with the open check in the same
        call (the port goes with it)."""
        s = _core.call("GetUnitState", self.handle, self.port)
        if s[0] < 0:
            raise self._closed(context) if not self.is_open else \
                error_for("QuavertonMex:noSuchUnit", "the unit does not answer", context)
        return s

    def _ready(self, context: str) -> np.ndarray:
        """The unit's state; refuses (``Offline``) a controller that does not answer."""
        s = self._state(context)
        if s[0] != 1:
            raise Offline(f"the controller on COM{self.port} is offline: it did not answer the "
                          f"position poller. Nothing was sent. Check its power and cable; "
                          f"c.online turns True when it answers again (then c.position shows "
                          f"where it reports each device)", context=context)
        return s

    def _connected(self, context: str, state: np.ndarray, devices: Iterable[int]) -> None:
        """Refuses devices the controller does not have, naming those it has."""
        missing = [d for d in devices if state[1 + d] == 0]
        if missing:
            have = [d for d in range(1, 5) if state[1 + d] != 0]
            which = (f"device {missing[0]} is" if len(missing) == 1
                     else f"devices {_devices_text(missing)} are")
            raise NotConnected(f"{which} not connected to the controller on COM{self.port} "
                               f"(connected: {_devices_text(have)}); nothing was sent.",
                               identifier="QuavertonMex:notConnected", context=context)

    def _device(self, device: Optional[int], context: str) -> int:
        if device is None:
            return int(self._state(context)[1])
        if isinstance(device, bool) or not isinstance(device, (int, np.integer)) or \
                not 1 <= device <= 4:
            raise BadArgument("the device must be a number from 1 to 4", context=context)
        self._require_open(context)
        return int(device)

    def _take_notices(self, failing: Optional[BaseException] = None) -> None:
        """Hands on every notice of the unit as a ``Notice`` warning. While an error is on its
        way, a warnings filter that turns notices into errors does not replace it: the notice
        goes into the error's notes instead (Python 3.11 prints them beneath it)."""
        handle = self.handle
        # Not through a handle that went to another port's unit (after quaverton.shutdown()).
        if handle <= 0 or _core.call("GetUnitPort", handle) != self.port:
            return
        for _ in range(64):  # the module keeps at most 32; a few more may come meanwhile
            row, identifier, message = _core.call("TakeNotice", handle)
            if not row[0] > 0:
                return
            notice = Notice(_class_words(message, "TakeNotice"), identifier, kind=int(row[0]),
                            port=self.port, device=int(row[3]), position=row[4:7].copy(),
                            age=float(row[1]))
            try:
                warnings.warn(notice, stacklevel=_outside_package())
            except Exception:
                if failing is None:
                    raise
                notes = getattr(failing, "__notes__", None)
                if notes is None:
                    notes = failing.__notes__ = []  # what add_note does, before Python 3.11
                notes.append(f"quaverton.Notice: {notice}")

    # --- state -------------------------------------------------------------------------------

    @property
    def online(self) -> bool:
        """True while the controller answers the position poller."""
        return self._state("online")[0] == 1

    @property
    def active_device(self) -> int:
        """The device the controller has selected (1 to 4)."""
        return int(self._state("active_device")[1])

    @property
    def connected_devices(self) -> List[int]:
        """The devices the controller has, e.g. ``[1, 2]``."""
        s = self._state("connected_devices")
        return [d for d in range(1, 5) if s[1 + d] != 0]

    @property
    def step_sizes(self) -> np.ndarray:
        """µm per microstep, shape (4, 2): row d-1 is ``[xy, z]`` of device d, as the module
        holds them (``set_device_type`` sets them; 0.0625 on every axis unless set, 0 for a
        device the controller does not have). The largest target on an axis is its step size
        × 400000 (the travel in microsteps)."""
        self._require_open("step_sizes")
        return np.array([self._settings("step_sizes", d)[0:2] for d in range(1, 5)])

    def _settings(self, context: str, d: int) -> np.ndarray:
        """[stepXY, stepZ, handedness, angle, diagonal mode, diagonal angle, type] of d."""
        return self._send(context, "GetDeviceSettings", d)

    def reading(self, device: Optional[int] = None) -> Reading:
        """The controller's latest reading of a device (None: the active one), at once."""
        m = self._measured(device, "reading")
        return Reading(m[0:3].copy(), m[3:6].copy(), float(m[6]), int(m[7]))

    def _measured(self, device: Optional[int], context: str) -> np.ndarray:
        # One call when all is well: the port makes the module answer -1 for a handle that went
        # to another port's unit, so the open check rides along.
        if type(device) is int and 0 < device < 5:
            m = _core.call("GetMeasuredPosition", self.handle, device, self.port)
            if m.item(7) >= 0:
                return m
        d = self._device(device, context)
        return self._call(f"{context}({d})", "GetMeasuredPosition", d, self.port)

    def position(self, device: Optional[int] = None) -> np.ndarray:
        """Device-frame position ``[x, y, z]`` (µm) as the controller last reported it.

        Never a target: right after a move it shows the last reading from before the device
        set off, until the poller reads it again. Another device than the active one is as old
        as its last time as the active device (``reading(d).age``). NaN for a device never
        read. Answers at once (one call of the module), also while another thread's call waits
        on the line.
        """
        if type(device) is int and 0 < device < 5:  # _measured, written out: the common case
            m = _core.call("GetMeasuredPosition", self.handle, device, self.port)
            if m.item(7) >= 0:
                return m[0:3]
        return self._measured(device, "position")[0:3]

    def real_position(self, device: Optional[int] = None) -> np.ndarray:
        """Real-frame position ``[x, y, z]`` (µm) as the controller last reported it."""
        return self._measured(device, "real_position")[3:6]

    @_noticing
    def read_position(self, device: int) -> np.ndarray:
        """A fresh reading of a device, active or not (the module selects it for the reading
        and the active device again, with nothing moved): about 0.25 s for the active device,
        1 s for another. Raises ``NoReply`` (after up to about 4.5 s) or ``LineDown`` when none
        could be taken."""
        d = self._device(device, "read_position")
        m = self._send(f"read_position({d})", "ReadMeasuredPosition", d, self.port)
        return m[0:3].copy()

    def travel_state(self, device: Optional[int] = None) -> TravelState:
        """Where a device's travel stands, as the module judges it (see ``TravelState``)."""
        d = self._device(device, "travel_state")
        t = self._send(f"travel_state({d})", "GetTravelState", d)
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

    @_noticing
    def update(self) -> int:
        """Reads the active device's position from the controller now; returns that device.
        Blocks for one position query: about 0.25 s; ``NoReply`` after up to about 8.5 s when
        the controller stops answering just then."""
        return int(self._call("update", "UpdateCurrentPosition"))

    # --- moves -------------------------------------------------------------------------------

    def _select_settled(self, context: str, state: np.ndarray, d: int) -> None:
        """Selects d unless it is active; then gives the controller its 0.2 s before a move."""
        if int(state[1]) != d:
            self._send(context, "SetCurrentDevice", d)
            time.sleep(self.SELECT_SETTLE_S)

    @_noticing
    def move_to(self, device: int, target: Vector) -> None:
        """Moves a device to ``[x, y, z]`` (µm) in its own frame; does not wait for it.

        A device that is not active is selected first (the move goes 0.2 s after the
        controller's reply to the select). The target is rounded to whole microsteps.
        Refused before anything is sent: ``negativeTarget`` for an axis below 0,
        ``notANumber`` for NaN or inf, ``NotConnected`` for a device the controller does not
        have, ``Offline`` while the controller does not answer; and by the module, no move
        sent: ``BeyondTravel`` past the travel limit (step size × 400000 an axis: see
        ``step_sizes``), ``OutsideLimits`` outside the device's safe box, and the refusals of a
        linked move (a device that is not active has been selected then, and stays so).
        ``LineDown``: the line failed as the move was written; nothing moved. Blocks until the
        controller acknowledges the move, at the end of its travel (at most about 2.5 s; 0.37 s
        measured for a short move, 0.75 s for one of a device that is not active). When the
        controller stops answering just as the move goes out: ``Offline`` after up to about
        8.5 s (it was sent; whether it moved is not known), or ``NoReply`` to the select of a
        device that is not active after about 6.5 s (nothing moved).
        """
        d = self._device(device, "move_to")
        t = _vector(target, f"move_to({d}, ...)", "target")
        context = f"move_to({d}, {_fmt(t)})"
        _finite(t, context)
        if np.any(t < 0):
            raise QuavertonError(f"the target is below 0 on {_axes(t < 0)}; the travel runs "
                                 f"from 0 up. Nothing was sent.", "negativeTarget",
                                 context=context)
        self._absolute(context, "SetCurrentPosition", d, t)

    def _absolute(self, context: str, command: str, d: int, t: np.ndarray) -> None:
        state = self._ready(context)
        self._connected(context, state, [d])
        self._select_settled(context, state, d)
        self._send(context, command, d, float(t[0]), float(t[1]), float(t[2]))

    @_noticing
    def move_by(self, device: int, delta: Vector) -> None:
        """Moves a device by ``[dx, dy, dz]`` (µm) in its own frame; does not wait for it.

        The module chooses where the move starts: from the target of the device's last move
        while its readings show it on its way there; else from a reading of the device, taken
        for the move when the last one could be out of date (a device that is not active is
        selected for it, once, and stays selected; a move whose acknowledgement did not come,
        or a change of step sizes, angle or calibration, waits for a new reading). Two
        ``move_by`` in a row add up. Errors as ``move_to`` (the module refuses a target below
        0 too); ``NoReply`` when the controller does not answer, ``'noReading'`` when no
        reading told the start within 5 s, ``'stopped'`` when ``stop()`` came from another
        thread meanwhile (nothing sent). Blocks for the reading it waits for
        (at most 5 s in all) and then as ``move_to``: 0.6 s measured for a short move of the
        active device, 0.75 s for one that is not active; ``NoReply`` after up to about 3.5 s
        (6.5 s for a device that is not active) when the controller stops answering just then.
        """
        d = self._device(device, "move_by")
        v = _vector(delta, f"move_by({d}, ...)", "displacement")
        context = f"move_by({d}, {_fmt(v)})"
        self._relative(context, "SetCurrentPositionBy", d, v)

    def _relative(self, context: str, command: str, d: int, v: np.ndarray) -> None:
        if not np.all(np.isfinite(v)):
            raise QuavertonError(f"the displacement is not a finite number on "
                                 f"{_axes(~np.isfinite(v))}. Nothing was sent.", "notANumber",
                                 identifier="QuavertonMex:notANumber", context=context)
        state = self._ready(context)
        self._connected(context, state, [d])
        self._send(context, command, d, float(v[0]), float(v[1]), float(v[2]))

    @_noticing
    def move_real_to(self, device: int, target: Vector) -> None:
        """Moves a device to ``[x, y, z]`` (µm) in the real frame; does not wait for it.

        As ``move_to``; the module turns the target into the device frame, and an axis that
        comes out below 0 there is sent as 0.
        """
        d = self._device(device, "move_real_to")
        t = _vector(target, f"move_real_to({d}, ...)", "target")
        context = f"move_real_to({d}, {_fmt(t)})"
        _finite(t, context)
        self._absolute(context, "SetRealPosition", d, t)

    @_noticing
    def move_real_by(self, device: int, delta: Vector) -> None:
        """Moves a device by ``[dx, dy, dz]`` (µm) in the real frame; does not wait for it.

        From the real-frame target of the device's last move while it is on its way there, else
        from a reading, chosen by the module as for ``move_by``; errors and blocking as
        ``move_by``.
        """
        d = self._device(device, "move_real_by")
        v = _vector(delta, f"move_real_by({d}, ...)", "displacement")
        context = f"move_real_by({d}, {_fmt(v)})"
        self._relative(context, "SetRealPositionBy", d, v)

    @staticmethod
    def _timeout(timeout: object, context: str) -> float:
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float, np.integer,
                                                                 np.floating)) \
                or not timeout > 0:
            raise BadArgument("the timeout must be a positive number of seconds",
                              context=context)
        return float(timeout)

    def _judged(self, context: str, d: int, mode: int, timeout: float,
                progress: Optional[Progress]) -> Tuple[int, np.ndarray, np.ndarray]:
        """Steps of the module's wait for d until it gives a verdict or the time runs out:
        (verdict, reading, target). Every step is one call; the sleeps between let Ctrl-C in."""
        if progress is not None and not callable(progress):
            raise BadArgument("progress must be a function of (device, distance_left, "
                              "reading)", context=context)
        start = time.monotonic()
        args = (d, mode) if mode else (d,)
        while True:
            row = self._call(context, "JudgeWait", *args)
            verdict, reading, target = int(row[0]), row[1:4].copy(), row[6:9].copy()
            if progress is not None:
                if mode:
                    left = float(np.nanmin(reading)) if np.any(np.isfinite(reading)) \
                        else math.nan
                else:
                    left = float(np.linalg.norm(target - reading))
                progress(d, left, reading)
            if verdict != _WAITING or time.monotonic() - start >= timeout:
                return verdict, reading, target
            time.sleep(self.POLL_S)

    @_noticing
    def wait_for_move(self, device: int, timeout: float = DEFAULT_TIMEOUT_S,
                      progress: Optional[Progress] = None) -> np.ndarray:
        """Waits until the controller reports a device at rest where it was sent; its position.

        Waits on the module's judgement (JudgeWait, asked every 0.05 s): returns once the
        device is read at rest at the target of its last move, or, after home, centre, stop or
        a hand, once it came to rest. An unlinked device that is not active is selected first
        (the poller then reads it; 0.2 s); a linked one is not (its travel would be taken for a
        hand move): the module reads it afresh for each step instead (about 1 s a reading: 1 s
        measured for a follower at rest).

        ``progress``, if given, is called after each step as ``progress(device,
        distance_left, reading)``: the distance from the reading to the target in µm (NaN
        without a target) and the reading ``[x, y, z]`` (µm, device frame). An exception it
        raises ends the wait (the device goes on).

        Raises ``StoppedShort`` when the device came to rest away from its target (a stall or a
        hand), ``MoveTimeout`` when ``timeout`` seconds pass, ``NoReply`` when the controller
        stopped answering: about 3.3 s after its last answer (the poller's query waits out its
        2 s first, then the module gives it 1 s; 3.2 to 3.3 s measured), or, for a device to
        be selected first, after up to about 6.5 s when it stops answering just then. Ctrl-C
        (KeyboardInterrupt) ends the wait at once; the device goes on (``stop()`` stops it).
        """
        d = self._device(device, "wait_for_move")
        context = f"wait_for_move({d})"
        timeout = self._timeout(timeout, context)
        verdict, m, t = self._judged(context, d, 0, timeout, progress)
        if verdict in (_THERE, _AT_REST):
            return m
        if verdict == _SHORT:
            raise StoppedShort(f"device {d} came to rest at {_fmt(m)} µm, away from its target "
                               f"{_fmt(t)} µm (a stall, or a hand on the knob). move_by now "
                               f"starts from where it is read.", context=context)
        if verdict == _SILENT:
            raise NoReply(f"the controller on COM{self.port} stopped answering while device "
                          f"{d} was last read at {_fmt(m)} µm. Check its power and cable; the "
                          f"device may still be moving.", identifier="QuavertonMex:noReply",
                          context=context)
        travel = self.travel_state(d)
        raise MoveTimeout(f"after {timeout:g} s device {d} was not read at rest where it was "
                          f"sent (travel: {travel.name}); last read at {_fmt(m)} µm. Check that "
                          f"nothing blocks it (stop() stops it), or wait longer.",
                          context=context)

    @_noticing
    def select(self, device: int) -> None:
        """Makes a device the controller's active device (the poller reads the active one).
        Blocks for the select's reply: about 0.25 s; ``NoReply`` after up to about 6.5 s when
        the controller stops answering just then."""
        d = self._device(device, "select")
        context = f"select({d})"
        self._connected(context, self._state(context), [d])
        self._send(context, "SetCurrentDevice", d)

    @_noticing
    def home(self) -> None:
        """Sends the active device home; then ``wait_for_move(c.active_device)``.

        Refused with ``Offline``, nothing sent, while the controller does not answer. Blocks
        for the controller's acknowledgement, which comes at the end of the move, or for the
        module's 10 s (about 11.5 s); a longer home goes on after the call returns. When the
        controller stops answering just then, the call returns after up to about 17 s without
        an error; ``wait_for_move`` then raises ``NoReply``.
        """
        self._ready("home")
        self._send("home", "CommandHome")

    @_noticing
    def centre(self) -> None:
        """Sends the active device to the centre of its travel; refused and blocking as
        ``home``."""
        self._ready("centre")
        self._send("centre", "CommandCenter")

    @_noticing
    def stop(self) -> None:
        """Stops every move at once, where it is. Refused with ``Offline`` while the controller
        does not answer; blocks for its reply, about 0.25 s (``NoReply`` after about 2 s
        without one, up to about 4.5 s when the controller stops answering just then). It waits
        for no command of another thread: from a second thread it stops a move, home or work
        position under way."""
        self._ready("stop")
        self._send("stop", "CommandInterrupt")

    @_noticing
    def work_position(self, timeout: float = 90.0,
                      progress: Optional[Progress] = None) -> None:
        """Homes the active device, waits until it is read near the origin, then sends it to
        the work position; does not wait for that.

        Sends home (blocking as ``home`` does), then waits on the module's judgement of the
        home (JudgeWait's home wait, asked every 0.05 s: any axis within 16 µm of 0) for at
        most ``timeout`` s, 90 unless given (Ctrl-C ends the wait), then sends the work
        position (the module homes again, which returns at once there, and blocks for the work
        move's acknowledgement as home does).

        ``progress``, if given, is called after each step of the home wait as
        ``progress(device, distance_left, reading)``: the distance in µm from the reading's
        nearest axis to the origin, and the reading ``[x, y, z]`` (µm, device frame).

        Raises ``QuavertonError`` ``'homeTimeout'`` when the device does not get home (the time
        ran out, or it came to rest elsewhere), ``NoReply`` when the controller stops
        answering (about 3.3 s after its last answer, as in ``wait_for_move``), ``Offline`` when
        it does not answer to begin with; the work position is then not sent.
        """
        context = "work_position"
        timeout = self._timeout(timeout, context)
        d = int(self._ready(context)[1])
        self._send(context, "CommandHome")
        verdict, m, _ = self._judged(context, d, 1, timeout, progress)
        if verdict == _SILENT:
            raise NoReply(f"the controller on COM{self.port} stopped answering while device "
                          f"{d} went home (last read at {_fmt(m)} µm); the work position was "
                          f"not sent. Check its power and cable.",
                          identifier="QuavertonMex:noReply", context=context)
        if verdict != _THERE:
            why = (f"came to rest at {_fmt(m)} µm, away from home" if verdict != _WAITING
                   else f"was not home after {timeout:g} s (last read at {_fmt(m)} µm)")
            raise QuavertonError(f"device {d} {why}; the work position was not sent. Check that "
                                 f"nothing blocks it.", "homeTimeout", context=context)
        # Near the origin already, so the module's own home wait ends at once.
        self._call(context, "CommandWorkPos")

    # --- settings ----------------------------------------------------------------------------

    @_noticing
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

    @_noticing
    def set_device_type(self, device: int, handedness: int, type: int, xy_factor: float = 1.0,
                        z_factor: float = 1.0) -> None:
        """Sets a device's step sizes and handedness.

        ``type`` 0: 0.0625 µm per microstep on every axis; 1: 0.078125 µm on X and Y; the
        factors scale them (0, negative or not finite count as 1). ``handedness`` -1 makes a
        type-0 device left-handed (real X mirrored), 1 right-handed. ``step_sizes`` shows what
        the module made of them.
        """
        d = self._device(device, "set_device_type")
        context = f"set_device_type({d}, ...)"
        if handedness not in (1, -1) or type not in (0, 1) or \
                not (_is_real(xy_factor) and _is_real(z_factor)):
            raise BadArgument("handedness must be 1 or -1, type 0 or 1, and the factors numbers",
                              context=context)
        self._send(context, "SetDeviceType", d, int(handedness), int(type), float(xy_factor),
                   float(z_factor))

    @_noticing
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
        if not _is_real(angle) or not math.isfinite(float(angle)):
            raise BadArgument("the angle must be a finite number of degrees",
                              context="set_diagonal_mode")
        context = f"set_diagonal_mode({modes[mode.lower()]!r}, {angle:g})"
        d = int(self._state(context)[1])
        self._send(context, "SetDiagonalMode", d, modes[mode.lower()], float(angle))

    @_noticing
    def link(self, devices: Optional[Iterable[int]] = None) -> None:
        """Links devices so that they move as one (in the real frame), keeping their offsets.

        ``link([1, 2])``; ``link()`` every connected device. ``unlink()`` ends it;
        ``link_z(True)`` makes Z follow too. Reads every member fresh first, so that the
        offsets are where the devices stand now (a device placed by hand while another was
        active keeps its place): about 0.25 s for the active device and 1 s for each other
        one (1.1 s measured for two); ``NoReply`` after up to about 4.5 s when the controller
        stops answering just then, linking unchanged. Refused (``NotConnected``, nothing
        changed) for a device the controller does not have.
        """
        if devices is None:
            mask, what = 16, "link()"  # no device bit: the module links every connected device
        else:
            try:
                items = list(devices)
            except TypeError:
                items = [None]
            if not items or any(isinstance(d, bool) or not isinstance(d, (int, np.integer))
                                or not 1 <= d <= 4 for d in items):
                raise BadArgument("the devices must be numbers from 1 to 4, e.g. link([1, 2])",
                                  context="link")
            members = sorted(set(int(d) for d in items))
            mask, what = sum(1 << (d - 1) for d in members), f"link({_devices_text(members)})"
        state = self._state(what)
        if mask == 16:
            members = [d for d in range(1, 5) if state[1 + d] != 0]
        self._connected(what, state, members)
        for d in members:
            self._send(what, "ReadMeasuredPosition", d, self.port)
        self._send(what, "SetLinkXY", mask)

    @_noticing
    def unlink(self) -> None:
        """Ends linking: each device moves on its own again."""
        self._call("unlink", "SetLinkXY", 0)

    @_noticing
    def link_z(self, on: bool) -> None:
        """Makes Z follow the leader of a linked move too (True), or not (False)."""
        self._call(f"link_z({bool(on)})", "SetLinkZ", int(bool(on)))

    @_noticing
    def pair(self, other: "Controller") -> None:
        """Pairs this controller (the master) with another, so that their devices link."""
        if not isinstance(other, Controller):
            raise BadArgument("other must be a quaverton.Controller", context="pair")
        other._require_open("pair")
        self._call(f"pair(COM{other.port})", "SetDualUnits", other.handle)

    @_noticing
    def unpair(self) -> None:
        """Ends this controller's pairing (its partner keeps its side until it unpairs)."""
        self._call("unpair", "SetDualUnits", 0)

    def device_angle(self, device: int) -> float:
        """The device angle in degrees: how far its axes are turned against real X."""
        d = self._device(device, "device_angle")
        return float(self._settings(f"device_angle({d})", d)[3])

    @_noticing
    def set_device_angle(self, device: int, angle: float) -> None:
        """Sets the device angle in degrees."""
        d = self._device(device, "set_device_angle")
        if not _is_real(angle) or not math.isfinite(float(angle)):
            raise BadArgument("the angle must be a finite number of degrees",
                              context="set_device_angle")
        self._send(f"set_device_angle({d}, {angle:g})", "SetDeviceAngle", d, float(angle))

    @_noticing
    def calibrate_set(self, point: int) -> None:
        """Stores where every device stands as calibration point 1, 2 or 3 (linking goes off)."""
        self._call(f"calibrate_set({point})", "CalibrateSet", self._point(point))

    @_noticing
    def calibrate_goto(self, point: int) -> None:
        """Drives every connected device back to its position of a stored point; then
        ``wait_for_move`` each. Refused with ``Offline`` while the controller does not answer."""
        p = self._point(point)
        self._ready(f"calibrate_goto({p})")
        self._send(f"calibrate_goto({p})", "CalibrateGoto", p)

    @_noticing
    def calibrate_calc(self, other: Optional["Controller"] = None) -> None:
        """Computes the device angles from calibration points 1 and 2 (with ``other``: also
        those of the paired controller)."""
        if other is None:
            self._call("calibrate_calc", "CalibrateCalc")
        else:
            if not isinstance(other, Controller):
                raise BadArgument("other must be a quaverton.Controller",
                                  context="calibrate_calc")
            other._require_open("calibrate_calc")
            self._call(f"calibrate_calc(COM{other.port})", "CalibrateCalc", other.handle)

    @_noticing
    def calibrate_clear(self) -> None:
        """Forgets every calibration point; linking goes off."""
        self._call("calibrate_clear", "CalibrateClear")

    # --- safe boxes ----------------------------------------------------------------------------

    @_noticing
    def set_limits(self, device: int, box: Vector) -> None:
        """Gives a device a safe box: ``[xmin, xmax, ymin, ymax, zmin, zmax]`` in µm of its own
        (device) frame, ``nan`` or ``inf`` for no limit on that side. No move the module sends
        leaves it (a command, a linked device's, a diagonal correction, a calibration goto):
        such a move raises ``OutsideLimits`` and sends nothing. Home goes only to an origin
        inside the box; centre and the work position are refused while it is set. A hand on the
        knob stays free: its first reading outside comes as a ``Notice``. The box lasts while
        the unit is open.

        >>> c.set_limits(2, [nan, nan, nan, nan, 1800, nan])   # Z never below 1800 µm
        """
        d = self._device(device, "set_limits")
        items = box.reshape(-1) if isinstance(box, np.ndarray) else box
        try:
            ok = len(items) == 6 and all(_is_real(x) for x in items)
        except TypeError:
            ok = False
        if not ok:
            raise BadArgument("the box is six numbers [xmin, xmax, ymin, ymax, zmin, zmax]",
                              context=f"set_limits({d})")
        self._send(f"set_limits({d})", "SetTravelLimits", d, np.asarray(items, dtype=float))

    def limits(self, device: int) -> np.ndarray:
        """The device's safe box, ``[xmin, xmax, ymin, ymax, zmin, zmax]`` µm, ``nan`` where
        there is no limit (all ``nan`` without a box)."""
        d = self._device(device, "limits")
        return np.asarray(self._send(f"limits({d})", "GetTravelLimits", d), dtype=float)

    @_noticing
    def clear_limits(self, device: int) -> None:
        """Takes the device's safe box away."""
        d = self._device(device, "clear_limits")
        self._send(f"clear_limits({d})", "SetTravelLimits", d, [])

    @staticmethod
    def _point(point: int) -> int:
        if isinstance(point, bool) or point not in (1, 2, 3):
            raise BadArgument("the point must be 1, 2 or 3", context="calibrate")
        return int(point)

    @staticmethod
    def available_ports() -> Tuple[List[int], List[int]]:
        """Port numbers with a port behind them: ``(free, in_use)``. Each free port is opened
        for a moment (on Linux that raises its DTR and RTS lines)."""
        (count, ports), status, message = _core.call_with_status("GetAvailablePorts")
        if count < 0:
            raise error_for(status or "QuavertonMex:refused",
                            _class_words(message, "GetAvailablePorts")
                            or "the ports could not be listed", "available_ports")
        return [int(p) for p in ports if p > 0], [int(-p) for p in ports if p < 0]

    def __repr__(self) -> str:
        """The unit's state at once, nothing read from the controller: each device's last
        reading (and how old it is), the target it was last sent and where that travel stands,
        linking and pairing, safe boxes and diagonal lines."""
        if not self.is_open:
            return f"<quaverton.Controller COM{self.port}: closed>"
        try:
            state = self._state("repr")
            online = state[0] == 1
            lines = [f"<quaverton.Controller COM{self.port} (handle {self.handle}), firmware "
                     f"{self.firmware:.2f}, {'online' if online else 'offline (not answering)'}"]
            connected = [d for d in range(1, 5) if state[1 + d] != 0]
            for d in connected:
                lines += self._device_lines(d, d == state[1], online)
            if not connected:
                lines.append("  no devices connected")
            lines += self._link_lines()
            for d in connected:
                box = self._send("repr", "GetTravelLimits", d)
                if np.any(~np.isnan(box)):
                    lines.append(f"  safe box: device {d} {_box_text(box)}")
                s = self._settings("repr", d)
                if int(s[4]) in _DIAGONAL_NAMES:
                    lines.append(f"  diagonal mode: device {d} along {_DIAGONAL_NAMES[int(s[4])]}"
                                 f" at {s[5]:g} degrees")
            if self.log_note:
                lines.append(f"  {self.log_note}")
            return "\n".join(lines) + ">"
        except QuavertonError as err:
            return f"<quaverton.Controller COM{self.port}: {err}>"

    def _device_lines(self, d: int, active: bool, online: bool) -> List[str]:
        mark = " active" if active else ""
        m = self._send("repr", "GetMeasuredPosition", d, self.port)
        if m[7] == 0:
            return [f"  device {d}{mark} not read yet"]
        stale = " stale:" if not online or m[6] > self.STALE_S else ""
        lines = [f"  device {d}{mark} at {_fmt_um(m[0:3])} µm, real {_fmt_um(m[3:6])} µm "
                 f"({stale.strip()}{' ' if stale else ''}read {m[6]:.1f} s ago)"]
        t = self._send("repr", "GetTravelState", d)
        names = {_TO_TARGET: "on its way", _ARRIVED: "there", _STOPPED_SHORT: "stopped short"}
        if int(t[0]) in names:
            lines.append(f"    sent to {_fmt_um(t[1:4])} µm ({names[int(t[0])]})")
        elif int(t[0]) in (_TO_OWN_PLACE, _CAME_TO_REST):
            lines.append(f"    sent where the controller chose ({_PHASE_NAMES[int(t[0])]})")
        return lines

    def _link_lines(self) -> List[str]:
        on, z, mask, partner, master = (int(x) for x in self._send("repr", "GetLinkState"))
        lines = []
        if on and mask:
            members = [d for d in range(1, 5) if mask & (1 << (d - 1))]
            lines.append(f"  linking: devices {_devices_text(members)}{', Z too' if z else ''}")
        else:
            lines.append("  linking: off")
        if partner > 0:
            port = _core.call("GetUnitPort", partner)
            where = f"COM{port}" if port > 0 else f"handle {partner}"
            lines.append(f"  paired with {where} ({'master' if master else 'partner'} side)")
        return lines
