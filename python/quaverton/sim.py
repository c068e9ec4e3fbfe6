"""The controller simulator, ``quaverton-sim``, from Python.

``Simulator`` starts the program on a pseudo-terminal that stands in for a controller on
``COM<port>``: the module opens it like a real port, so everything can be tried without
hardware::

    from quaverton import Controller
    from quaverton.sim import Simulator

    with Simulator(port=3, devices=(1, 2)) as sim, Controller(3) as c:
        c.move_by(1, [100, 0, 0])
        c.wait_for_move(1)
        sim.knob(1, 1600, 0, 0)        # a hand on the knob: 100 µm along X, in microsteps

The simulator links ``COM<port>`` in the port folder to its pty. The folder is the one
``QUAVERTON_PORT_DIR`` names; when that is unset, the first simulator makes a temporary folder and
sets ``QUAVERTON_PORT_DIR`` for this process, so that the module finds its ports there. That
folder goes when the last simulator in it stops, and at the latest when Python exits; a
simulator started after that makes it anew.

Its faults (``silent``, ``delay``, ``truncate``, ...), the cable (``drop``, ``restore``) and a
power cycle (``restart``) are commands on the program's standard input; each method sends one
and raises ``SimulatorError`` when the program refuses it.
"""
from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Iterable, List, Optional, Sequence, Tuple, Union

__all__ = ["Simulator", "SimulatorError", "find_program"]

_PORT_DIR_LOCK = threading.Lock()
# The temporary port folder this process made (None: none now), the process that made it, and
# how many simulators of this process use it.
_OWN_DIR: Optional[str] = None
_OWN_PID = 0
_OWN_USERS = 0


class SimulatorError(RuntimeError):
    """The simulator refused a command, could not be started, or ended."""


def find_program() -> str:
    """The path of ``quaverton-sim``: ``$QUAVERTON_SIM``, the repository's build folder
    (``build/quaverton-sim`` beside ``python/``), or the program on ``PATH``."""
    named = os.environ.get("QUAVERTON_SIM")
    if named:
        return named
    here = Path(__file__).resolve().parent
    for candidate in (here.parent.parent / "build" / "quaverton-sim",
                      here / "quaverton-sim"):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    found = shutil.which("quaverton-sim")
    if found:
        return found
    raise SimulatorError("quaverton-sim not found: build it (cmake --build build), or set "
                         "QUAVERTON_SIM to its path")


def _port_dir(given: Optional[Union[str, os.PathLike]]) -> Tuple[str, bool]:
    """The port folder of a new simulator, and whether it is the temporary one of this process
    (counted as one more user of it)."""
    global _OWN_DIR, _OWN_PID, _OWN_USERS
    if given is not None:
        return os.fspath(given), False
    with _PORT_DIR_LOCK:
        folder = os.environ.get("QUAVERTON_PORT_DIR")
        if folder and folder == _OWN_DIR and _OWN_PID == os.getpid():
            if not _OWN_USERS and not os.path.isdir(folder):
                try:
                    # Made anew under its old name, which the module has already (mkdir refuses
                    # a name that anyone else took meanwhile).
                    os.mkdir(folder, 0o700)
                except OSError:
                    folder = None
        elif folder:
            return folder, False
        if not folder:
            folder = tempfile.mkdtemp(prefix="quaverton-ports-")
            os.environ["QUAVERTON_PORT_DIR"] = folder
            if _OWN_DIR is None:
                atexit.register(_remove_own_dir)
            _OWN_DIR, _OWN_PID, _OWN_USERS = folder, os.getpid(), 0
        _OWN_USERS += 1
        return folder, True


def _release_own_dir() -> None:
    """One simulator less in the temporary port folder: the last one takes the folder along."""
    global _OWN_USERS
    with _PORT_DIR_LOCK:
        _OWN_USERS -= 1
        if _OWN_USERS <= 0:
            _OWN_USERS = 0
            _remove_own_dir()


def _remove_own_dir() -> None:
    # The variable stays as it is (the module may read it on another thread at any time); a
    # later simulator makes the folder again. A forked child leaves its parent's folder alone.
    if _OWN_DIR is not None and _OWN_PID == os.getpid():
        shutil.rmtree(_OWN_DIR, ignore_errors=True)


def _counts(values: Sequence[int]) -> str:
    return ",".join(str(int(v)) for v in values)


class Simulator:
    """A simulated controller on ``COM<port>``, run as ``quaverton-sim`` on a pty.

    Args:
        port: the port number (1 to 255) the simulator answers as.
        devices: the connected devices (default 1 and 2); ``()`` for none.
        travel_speed: the travel speed of every axis in µm/s (the program's default: 3000).
        firmware: the firmware version as the controller reports it, e.g. ``"3.30"``.
        active: the active device at the start.
        positions: start positions in microsteps, ``{device: (x, y, z)}``.
        ack_immediate: acknowledge moves at once instead of at their end.
        port_dir: the port folder (default: ``$QUAVERTON_PORT_DIR``, see the module's help).
        extra_args: further options of the program (``quaverton-sim --help``).
        start_timeout: seconds to wait for the program to be ready.

    Use it as a context manager, or call ``close()``: the program ends and takes its port
    link with it.
    """

    def __init__(self, port: int = 3, devices: Iterable[int] = (1, 2), *,
                 travel_speed: Optional[float] = None, firmware: Optional[str] = None,
                 active: Optional[int] = None,
                 positions: Optional[dict] = None, ack_immediate: bool = False,
                 port_dir: Optional[Union[str, os.PathLike]] = None,
                 extra_args: Sequence[str] = (), start_timeout: float = 10.0) -> None:
        self.port = int(port)
        self._own_dir = False
        self.port_dir, self._own_dir = _port_dir(port_dir)
        try:
            devices = list(devices)
            args = [find_program(), "--port-dir", self.port_dir, "--com", str(self.port),
                    "--devices", _counts(devices) if devices else "none"]
            if travel_speed is not None:
                args += ["--speed", repr(float(travel_speed))]
            if firmware is not None:
                args += ["--firmware", str(firmware)]
            if active is not None:
                args += ["--active", str(int(active))]
            for device, xyz in (positions or {}).items():
                args += ["--pos", f"{int(device)}:{_counts(xyz)}"]
            if ack_immediate:
                args.append("--ack-immediate")
            args += list(extra_args)
            self._lock = threading.Lock()
            self._process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, text=True, bufsize=1)
            self.pty = ""
            line = self._read_line(start_timeout)
            if not line.startswith(f"ready COM{self.port} "):
                error = self._process.stderr.read() if self._process.poll() is not None else ""
                self.close()
                raise SimulatorError(f"quaverton-sim did not start on COM{self.port}: "
                                     f"{(line or error).strip()}")
            self.pty = line.split()[2]
        except BaseException:
            self.close()   # also the count of the port folder's simulators
            raise

    # --- the program ---------------------------------------------------------------------

    def _read_line(self, timeout: float) -> str:
        result: List[str] = []
        reader = threading.Thread(target=lambda: result.append(self._process.stdout.readline()),
                                  daemon=True)
        reader.start()
        reader.join(timeout)
        if reader.is_alive() or not result:
            raise SimulatorError(f"quaverton-sim on COM{self.port} did not answer in "
                                 f"{timeout:g} s")
        return result[0]

    def command(self, line: str, timeout: float = 10.0) -> List[str]:
        """Sends one command line and returns the lines of its answer (before ``ok``).

        Raises:
            SimulatorError: the program answered ``error: ...`` or has ended.
        """
        with self._lock:
            if self._process.poll() is not None:
                raise SimulatorError(f"quaverton-sim on COM{self.port} has ended")
            self._process.stdin.write(line.strip() + "\n")
            self._process.stdin.flush()
            lines: List[str] = []
            while True:
                answer = self._read_line(timeout)
                if answer == "":
                    raise SimulatorError(f"quaverton-sim on COM{self.port} ended during {line!r}")
                answer = answer.rstrip("\n")
                if answer == "ok":
                    return lines
                if answer.startswith("error:"):
                    raise SimulatorError(f"{line.strip()}: {answer}")
                lines.append(answer)

    def close(self) -> None:
        """Ends the program (its port link goes with it; the last simulator in this process's
        temporary port folder takes the folder along). Nothing happens once it has ended."""
        process = getattr(self, "_process", None)
        try:
            if process is None or process.poll() is not None:
                return
            try:
                process.stdin.write("quit\n")
                process.stdin.flush()
                process.stdin.close()
            except (BrokenPipeError, ValueError, OSError):
                pass
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.terminate()
                process.wait(5)
        finally:
            if getattr(self, "_own_dir", False):
                self._own_dir = False
                _release_own_dir()

    @property
    def running(self) -> bool:
        """True until the program has ended."""
        return self._process.poll() is None

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "running" if self.running else "ended"
        return f"<quaverton.sim.Simulator COM{self.port} on {self.pty or '?'} ({state})>"

    # --- the hand and the faults -----------------------------------------------------------

    def knob(self, device: Optional[int], dx: int, dy: int, dz: int) -> None:
        """Turns the knob: moves ``device`` (None: the active one) by microsteps, as a hand."""
        who = "" if device is None else f"{int(device)} "
        self.command(f"knob {who}{int(dx)} {int(dy)} {int(dz)}")

    def silent(self, on: bool = True) -> None:
        """Makes the controller answer nothing at all (it still acts on every frame)."""
        self.command(f"silent {'on' if on else 'off'}")

    def silent_letter(self, letter: Optional[str]) -> None:
        """No answer to frames of this letter (a character or ``'0xNN'``); None: off."""
        self.command(f"silent-letter {letter if letter is not None else 'off'}")

    def truncate(self, count: int) -> None:
        """Every reply ``count`` bytes short (0: off)."""
        self.command(f"truncate {int(count)}")

    def extra(self, count: int) -> None:
        """Every reply ``count`` bytes too long (0: off)."""
        self.command(f"extra {int(count)}")

    def delay(self, ms: int) -> None:
        """Every reply ``ms`` late (0: off)."""
        self.command(f"delay {int(ms)}")

    def byte_gap(self, ms: int) -> None:
        """Replies one byte at a time, ``ms`` apart (0: off)."""
        self.command(f"byte-gap {int(ms)}")

    def garbage(self, data: bytes) -> None:
        """These bytes once, before the next reply."""
        self.command("garbage " + " ".join(f"{b:02X}" for b in data))

    def u_zero(self, on: bool = True) -> None:
        """The ``U`` reply with a device count of 0."""
        self.command(f"u-zero {'on' if on else 'off'}")

    def k_zero(self, on: bool = True) -> None:
        """The ``K`` reply with active device 0."""
        self.command(f"k-zero {'on' if on else 'off'}")

    def for_frames(self, count: int) -> None:
        """The faults now on end by themselves after the next ``count`` frames."""
        self.command(f"for-frames {int(count)}")

    def healthy(self) -> None:
        """Every fault off."""
        self.command("healthy")

    def drop(self) -> None:
        """Pulls the cable: the port's link points nowhere until ``restore``."""
        self.command("drop")

    def restore(self) -> str:
        """Plugs the cable in again (a new pty); returns its path."""
        lines = self.command("restore")
        for line in lines:
            if line.startswith("line "):
                self.pty = line.split()[1]
        return self.pty

    def restart(self, off_ms: int, devices: Optional[Iterable[int]] = None) -> None:
        """A power cycle: off for ``off_ms``, then every device at its start position;
        ``devices`` the set connected from then on (``()`` for none)."""
        which = ""
        if devices is not None:
            devices = list(devices)
            which = " " + (_counts(devices) if devices else "none")
        self.command(f"restart {int(off_ms)}{which}")

    def clear(self) -> None:
        """Forgets the records of frames and replies."""
        self.command("clear")

    # --- what it saw ---------------------------------------------------------------------

    def state(self) -> dict:
        """The simulator's state: ``{'line', 'firmware', 'power', 'active', 'faults',
        'devices': {d: {'connected', 'position' (microsteps), 'moving'}}}``."""
        info: dict = {"devices": {}}
        for line in self.command("state"):
            words = line.split()
            if not words:
                continue
            if words[0] == "device" and len(words) >= 7:
                info["devices"][int(words[1])] = {
                    "connected": words[2] == "connected",
                    "position": tuple(int(w) for w in words[3:6]),
                    "moving": words[6] == "moving",
                }
            elif words[0] == "active":
                info["active"] = int(words[1])
            else:
                info[words[0]] = " ".join(words[1:])
        return info

    def position(self, device: int) -> Tuple[int, int, int]:
        """Where the simulator has ``device`` now, in microsteps."""
        return self.state()["devices"][int(device)]["position"]

    def frames(self) -> List[Tuple[float, float, bytes]]:
        """Every frame received: (first byte's time, last byte's time, bytes)."""
        out = []
        for line in self.command("frames"):
            words = line.split()
            if len(words) >= 4 and words[0] == "frame":
                out.append((float(words[1]), float(words[2]), bytes.fromhex(words[3])))
        return out

    def replies(self) -> List[Tuple[float, bytes]]:
        """Every reply sent: (time, bytes)."""
        out = []
        for line in self.command("replies"):
            words = line.split()
            if len(words) >= 3 and words[0] == "reply":
                out.append((float(words[1]), bytes.fromhex(words[2])))
        return out

    def now(self) -> float:
        """The simulator's clock, in the seconds of ``frames`` and ``replies``: the time it
        answered this request (the caller's next step comes after it)."""
        for line in self.command("now"):
            words = line.split()
            if len(words) == 2 and words[0] == "now":
                return float(words[1])
        raise SimulatorError("the simulator did not tell its clock")

    def wait_until(self, condition: Callable[["Simulator"], object], timeout: float = 10.0, interval: float = 0.05) -> bool:
        """Polls ``condition(self)`` until it is true or ``timeout`` passes; its last value."""
        deadline = time.monotonic() + timeout
        while True:
            if condition(self):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(interval)
