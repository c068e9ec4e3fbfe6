"""quaverton: the QuavertonMex module from Python, on the same core.

Drives motorized micromanipulators on serial-line controllers, with the module's poller,
linking, paired units, calibration, status and serial log, exactly as from MATLAB.

- ``quaverton.Controller(3)``: one controller and its devices (see its help).
- ``quaverton.call('GetCurrentPosition', h, 1)``: any command of the module's table by name,
  with the arguments and answers of ``QuavertonMex(...)`` in MATLAB; ``commands()`` lists them.
- ``quaverton.read_log()``: the serial log as columns; ``quaverton.print_log()`` (and
  ``python -m quaverton.log`` from the shell) prints it as a transcript.
- ``quaverton.sim.Simulator(3)``: a simulated controller on a pseudo-terminal.

Errors are ``QuavertonError`` (with ``.status``) and its subclasses ``LineDown``, ``Offline``,
``BeyondTravel``, ``MoveTimeout``, ``NoReply``, ... What the poller saw between commands (a hand
took a device outside its safe box, a restart) comes as a ``quaverton.Notice`` warning.
"""
from __future__ import annotations

import atexit
import pkgutil
from typing import TYPE_CHECKING, Any, List, Tuple

# The native part may be built beside the sources (<build>/python/quaverton on the path after
# this folder): take every quaverton folder on the path into the package.
__path__ = pkgutil.extend_path(__path__, __name__)

from . import _core  # noqa: E402
from .controller import Controller, Reading, TravelState  # noqa: E402
from .errors import (BadArgument, BeyondTravel, Closed, LineDown, MoveTimeout, OutsideLimits,  # noqa: E402
                     NoReply, NotConnected, Notice, Offline, QuavertonError, StoppedShort)

if TYPE_CHECKING:
    from .log import read_log
    from .transcript import print_log

__version__: str = _core.__version__

__all__ = ["Controller", "Reading", "TravelState", "call", "call_with_status", "commands",
           "last_status", "shutdown", "read_log", "print_log", "QuavertonError", "LineDown", "Offline",
           "BeyondTravel", "MoveTimeout", "NoReply", "NotConnected", "Closed", "StoppedShort",
           "OutsideLimits",
           "BadArgument", "Notice", "__version__"]


def call(name: str, *args: object) -> Any:
    """Runs a command of the module's table by name: ``call('GetCurrentPosition', h, 1)``.

    The arguments and answers are those of ``QuavertonMex(name, ...)`` in MATLAB: numbers (a
    bool is 1 or 0; an array or list gives its first element), text for the text arguments;
    anything else has no numeric value, as in MATLAB. The answer is the result code (int), a
    float array for the commands that answer values (a position, a device mask, a reading),
    ``(count, ports)`` for GetAvailablePorts and ``(identifier, message)`` for GetLastStatus
    (the last call of the calling thread). -999 for a name that is no command.
    """
    return _core.call(name, *args)


def call_with_status(name: str, *args: object) -> Tuple[Any, str, str]:
    """``call`` and what that very call came to: ``(answer, identifier, message)``; the
    identifier is empty when it went well."""
    return _core.call_with_status(name, *args)


def commands() -> List[Tuple[str, int, str, int, str]]:
    """The module's command table: ``[(name, argument count, answer kind, answer width,
    access)]`` in its order."""
    return _core.commands()


def last_status() -> Tuple[str, str]:
    """``(identifier, message)`` of the calling thread's last call (GetLastStatus)."""
    return _core.call("GetLastStatus")


def shutdown() -> None:
    """Closes every unit and stops its poller, as MATLAB's ``clear QuavertonMex``; the next
    call starts afresh. Runs by itself when Python exits."""
    from . import controller
    _core.shutdown()
    controller._units_gone()


def __getattr__(name: str) -> Any:
    # read_log and print_log are the functions of quaverton.log and quaverton.transcript
    # themselves (their signatures and help), each module loaded on first use: the package
    # imports neither, so that `python -m quaverton.log` runs a module not loaded yet, and reading
    # the log as columns loads nothing of the transcript.
    if name == "read_log":
        from .log import read_log as function
    elif name == "print_log":
        from .transcript import print_log as function
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = function
    return function


def __dir__() -> List[str]:
    return sorted(set(globals()) | {"read_log", "print_log"})


def _at_exit() -> None:
    # Objects that go away after this find their units closed already: none opens the module
    # again on its way out.
    from . import controller
    controller._EXITING = True
    _core.shutdown()


atexit.register(_at_exit)
