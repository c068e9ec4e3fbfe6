"""The exceptions of quaverton: one base, ``QuavertonError``, with the status as an attribute.

The module answers every command with a status, an identifier such as
``QuavertonMex:beyondTravel`` and a message that says what to do. A ``QuavertonError`` carries
both: ``err.status`` is the identifier's last part (``'beyondTravel'``), ``err.identifier`` the
whole of it, and ``str(err)`` the message, prefixed with the call that raised it. The common
ones have subclasses, so that ``except quaverton.BeyondTravel:`` catches exactly them.
"""
from __future__ import annotations

from typing import Dict, Optional, Type

import numpy as np

__all__ = ["QuavertonError", "LineDown", "Offline", "BeyondTravel", "MoveTimeout", "NoReply",
           "NotConnected", "Closed", "StoppedShort", "BadArgument", "OutsideLimits", "Notice",
           "error_for"]


class QuavertonError(Exception):
    """A command that did not happen (or whose outcome is not known), with the module's status.

    Attributes:
        status: the status's name, e.g. ``'beyondTravel'``, ``'noSuchPort'``, ``'moveTimeout'``.
        identifier: the whole identifier, ``'QuavertonMex:beyondTravel'`` for a status of the
            module, ``'quaverton:moveTimeout'`` for one of this package.
        message: the message alone (``str(err)`` has the call in front of it).
        context: the call that raised it, e.g. ``'move_to(1, [100 0 0])'``.
    """

    default_status: str = "refused"

    def __init__(self, message: str, status: Optional[str] = None, *,
                 identifier: Optional[str] = None, context: str = "") -> None:
        self.status = status or self.default_status
        self.identifier = identifier or f"quaverton:{self.status}"
        self.message = message
        self.context = context
        super().__init__(f"{context}: {message}" if context else message)


class LineDown(QuavertonError):
    """The line failed as a frame was written (the cable, the port): nothing was sent."""
    default_status = "lineDown"


class Offline(QuavertonError):
    """The controller does not answer the position poller: nothing was sent, or a move went out
    while it did not answer and nothing is known to have moved."""
    default_status = "offline"


class BeyondTravel(QuavertonError):
    """A target past the travel limit (400000 microsteps): nothing was sent."""
    default_status = "beyondTravel"


class MoveTimeout(QuavertonError):
    """``wait_for_move`` ran out of time before the device was read at rest at its target."""
    default_status = "moveTimeout"


class NoReply(QuavertonError):
    """The controller stopped answering (no reply, or replies that could not be read)."""
    default_status = "noReply"


class NotConnected(QuavertonError):
    """The controller has no such device: nothing was sent."""
    default_status = "notConnected"


class Closed(QuavertonError):
    """The controller object was closed (or its unit went with ``quaverton.shutdown()``)."""
    default_status = "closed"


class StoppedShort(QuavertonError):
    """The device came to rest away from the target it was sent to (a stall, or a hand)."""
    default_status = "stoppedShort"


class BadArgument(QuavertonError, ValueError):
    """An argument the call cannot use: nothing was sent."""
    default_status = "badArgument"


class OutsideLimits(QuavertonError):
    """A move (or a linked device's, or an action) that would leave a device's safe box:
    nothing was sent. (A hand that takes a device outside its box is a ``Notice``, not an
    error: the module stops nothing.)"""
    default_status = "outsideLimits"


class Notice(UserWarning):
    """What the controller's poller saw between commands, told as a warning, never raised.

    After each command method the ``Controller`` hands on every notice of its unit with
    ``warnings.warn``: a device read outside its safe box (by a hand: nothing was stopped), the
    controller identified again after a restart, a hand move passed on to linked devices, or
    one the safe boxes kept back. ``warnings.simplefilter('error', quaverton.Notice)`` makes
    them errors; ``warnings.catch_warnings(record=True)`` collects them.

    Attributes:
        status: the notice's name, e.g. ``'outsideLimits'`` (the identifier's last part).
        identifier: the whole identifier, e.g. ``'QuavertonMex:outsideLimits'``.
        message: the text alone.
        kind: the module's number for it (1 outside the box, 2 a restart seen, 3 a hand move
            passed on, 4 a hand move held back).
        port: the controller's port number.
        device: the device it concerns (0: the controller as a whole).
        position: where the device was read, ``[x, y, z]`` µm in its own frame (NaN: none).
        age: seconds from the notice to the moment it was taken.
    """

    def __init__(self, message: str, identifier: str = "", *, kind: int = 0, port: int = 0,
                 device: int = 0, position: Optional[np.ndarray] = None,
                 age: float = float("nan")) -> None:
        super().__init__(message)
        self.message = message
        self.identifier = identifier
        self.status = identifier.rsplit(":", 1)[-1] if identifier else ""
        self.kind = kind
        self.port = port
        self.device = device
        self.position = np.full(3, np.nan) if position is None else position
        self.age = age


_CLASSES: Dict[str, Type[QuavertonError]] = {
    cls.default_status: cls
    for cls in (LineDown, Offline, BeyondTravel, MoveTimeout, NoReply, NotConnected, Closed,
                StoppedShort, BadArgument, OutsideLimits)
}


def error_for(identifier: str, message: str, context: str = "") -> QuavertonError:
    """The exception for a status identifier (``'QuavertonMex:lineDown'``): its subclass where
    there is one, else a ``QuavertonError`` with that status."""
    status = identifier.rsplit(":", 1)[-1] if identifier else "refused"
    cls = _CLASSES.get(status, QuavertonError)
    return cls(message, status, identifier=identifier or None, context=context)
