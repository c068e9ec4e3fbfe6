"""A linked move from Python: device 2 follows device 1, in the real frame, on one controller.

    python3 examples/python/linked_move.py          # against a simulated controller on COM3
    python3 examples/python/linked_move.py 5        # against the controller on COM5

Device 2 is mounted turned by 90 degrees: its own X points along the rig's Y, and its own Y
along the rig's -X. Linked, a move of device 1 by 50 µm along the rig's X moves device 2 by the
same 50 µm of the rig: -50 µm along its own Y. Only X and Y follow: a linked device follows the
leader's Z only after c.link_z(True).

What it needs: the package with its native part, from the repository's build
(cmake --build build --target quaverton_python quaverton-sim, then
PYTHONPATH=python:build/python) or installed (pip install .); and, without a port, the
simulator quaverton-sim (Linux and macOS): the repository's build/quaverton-sim is found beside
python/, otherwise set QUAVERTON_SIM to the program (QUAVERTON_SIM=$PWD/build/quaverton-sim) or
put it on the PATH, as an installed package needs.
"""
import sys
from contextlib import ExitStack

import numpy as np

import quaverton
from quaverton.sim import Simulator


def main(port: int = 0) -> None:
    with ExitStack() as stack:
        if port == 0:
            port = 3
            stack.enter_context(Simulator(port=port, devices=(1, 2)))
        c = stack.enter_context(quaverton.Controller(port))

        c.set_device_angle(2, 90)
        before = c.read_position(2)        # a fresh reading: device 2 is not active
        c.link([1, 2])                     # device 2 follows device 1 in X and Y
        try:
            c.move_real_by(1, [50, 0, 0])  # the leader, 50 µm along the rig's X
            c.wait_for_move(1)
        finally:
            c.unlink()
        moved = c.wait_for_move(2) - before  # the follower, once at rest where it was sent
        print("device 1 at", c.position(1), "µm")
        print("device 2 moved by", np.round(moved, 2), "µm of its own frame")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 0)
