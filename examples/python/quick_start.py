"""Quick start from Python: open a controller, move a device, wait for it, read the log.

    python3 examples/python/quick_start.py          # against a simulated controller on COM3
    python3 examples/python/quick_start.py 5        # against the controller on COM5

What it needs: the package with its native part, from the repository's build
(cmake --build build --target quaverton_python quaverton-sim, then
PYTHONPATH=python:build/python) or installed (pip install .); and, without a port, the
simulator quaverton-sim (Linux and macOS): the repository's build/quaverton-sim is found beside
python/, otherwise set QUAVERTON_SIM to the program (QUAVERTON_SIM=$PWD/build/quaverton-sim) or
put it on the PATH, as an installed package needs. The log's table needs pandas.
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

        try:
            c.move_to(1, [30000, 0, 0])    # past the travel: refused, nothing sent
        except quaverton.BeyondTravel as err:
            print("refused:", err.status)

    log = quaverton.read_log(port=port)    # this session's serial log
    moves = log[log.meaning == "move"]
    print(f"{len(log)} log lines on COM{port}, {len(moves)} move; sent to",
          moves.um.iloc[-1], "µm, acknowledged after", f"{moves.wait.iloc[-1]:.3f} s")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 0)
