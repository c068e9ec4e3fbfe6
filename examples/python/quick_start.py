"""Quick start from Python: open a controller, move a device, wait, read the log; then a linked
move of two devices.

    python3 examples/python/quick_start.py          # against a simulated controller on COM3
    python3 examples/python/quick_start.py 5        # against the controller on COM5

With the repository's build: PYTHONPATH=python:build/python.
"""
import sys
from contextlib import ExitStack

import quaverton
from quaverton.sim import Simulator


def main(port: int = 0) -> None:
    with ExitStack() as stack:
        if port == 0:
            port = 3
            stack.enter_context(Simulator(port=port, devices=(1, 2)))
        c = stack.enter_context(quaverton.Controller(port))
        print(c)

        c.move_by(1, [100, 0, 0])          # device 1, 100 µm along its own X
        print("device 1 at", c.wait_for_move(1), "µm")

        c.link([1, 2])                     # device 2 follows device 1 in the real frame
        c.move_by(1, [0, 50, 0])
        c.wait_for_move(1)
        c.unlink()
        print("device 2 at", c.read_position(2), "µm")

        try:
            c.move_to(1, [30000, 0, 0])    # past the travel: refused, nothing sent
        except quaverton.BeyondTravel as err:
            print("refused:", err.status)

    log = quaverton.read_log(port=port)
    moves = log[log.meaning == "move"]
    print(f"{len(log)} log lines on COM{port}, {len(moves)} moves; the last:",
          moves.um.iloc[-1], "µm")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 0)
