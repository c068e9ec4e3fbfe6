"""The module's figures from Python, as a user calls it.

    PYTHONPATH=python:build/python /usr/bin/python3 bench/python/bench_python.py [build]

Needs the build's quaverton-sim, quaverton._core and bench/python/quaverton_null
(cmake -DQUAVERTON_BENCHMARKS=ON, target bench_null_python). Prints BENCH lines as
scripts/bench.sh's table has them:

- a cached position read (quaverton.call('GetCurrentPosition', h, 1), and the class's
  c.position(1)) against a do-nothing extension call of the same shape, in alternate blocks so
  that the machine's drift falls on both alike (the median block of each, the median ratio);
- the extension's own call of a reading, quaverton._core.call('GetMeasuredPosition', h, 1, port)
  as the class makes it, against quaverton._core._noop with the same arguments (which reads them
  as call does, lets go of the interpreter's lock and answers a row of eight), back to back;
- the class's read c.position(1) against that raw _core.call, back to back and spaced 10 ms
  apart (one call of each in turn, the median of each: a call after a pause finds the caches
  cold, as a script's occasional read does);
- a move (the raw SetCurrentPosition, and the class's move_to) back to back and spaced 0.3 to
  0.55 s apart, against the floor of the protocol with the serial port's rules: the mean, the
  median, the slowest and the share of calls that waited (more than 25 ms over the floor, which a
  call does only when it found the line taken by a position query). The simulated controller
  acknowledges at once, so the time is the module's and the wire's; bench/motion/
  bench_set_position.m gives the same figures for the MEX module.
"""
import os
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
sys.path[:0] = [str(ROOT / "python"), str(BUILD / "python"), str(BUILD / "bench" / "python")]
os.environ.setdefault("QUAVERTON_SIM", str(BUILD / "quaverton-sim"))
WORK = Path(tempfile.mkdtemp(prefix="quaverton-bench-python-"))
(WORK / "ports").mkdir()
os.environ["QUAVERTON_PORT_DIR"] = str(WORK / "ports")
os.environ["HOME"] = os.environ["USERPROFILE"] = str(WORK)

import quaverton  # noqa: E402
import quaverton_null  # noqa: E402
from quaverton import _core  # noqa: E402
from quaverton.sim import Simulator  # noqa: E402

BYTE_S = 10 / 128000
# A move: 13 bytes paced 10 ms apart, the one-byte reply, the 60 ms pause, and the serial port's
# 90 ms (the discard before a write, the empty read that ends a burst and the sleep after it).
MOVE_FLOOR_S = 13 * (BYTE_S + 0.010) + BYTE_S + 0.060 + 0.090


def bench(what, value, floor, ratio):
    print(f"BENCH|{what}|{value}|{floor}|{ratio}", flush=True)


def per_call(fn, n):
    start = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - start) / n


def against(what, fn, floor_fn, floor_name, per_block=5000, blocks=21):
    per_call(fn, 1000)
    per_call(floor_fn, 1000)
    mine, floor = [], []
    for _ in range(blocks):
        mine.append(per_call(fn, per_block))
        floor.append(per_call(floor_fn, per_block))
    ratios = [m / f for m, f in zip(mine, floor)]
    bench(what, f"{statistics.median(mine) * 1e6:.2f} us",
          f"{statistics.median(floor) * 1e6:.2f} us ({floor_name})",
          f"{statistics.median(ratios):.2f}")


def spaced_against(what, fn, floor_fn, floor_name, n=400, gap=0.010):
    mine, floor = [], []
    for _ in range(n):
        for f, times in ((fn, mine), (floor_fn, floor)):
            time.sleep(gap)
            start = time.perf_counter()
            f()
            times.append(time.perf_counter() - start)
    bench(what, f"{statistics.median(mine) * 1e6:.2f} us",
          f"{statistics.median(floor) * 1e6:.2f} us ({floor_name})",
          f"{statistics.median(mine) / statistics.median(floor):.2f}")


def calls(fn, n, spacing=None):
    rng = random.Random(20)
    times = []
    for k in range(n):
        if spacing:
            time.sleep(rng.uniform(*spacing))
        start = time.perf_counter()
        fn(k)
        times.append(time.perf_counter() - start)
    return times


def report(what, times, floor):
    mean = statistics.mean(times)
    bench(f"{what}: mean of {len(times)}", f"{mean * 1e3:.1f} ms",
          f"{floor * 1e3:.1f} ms (protocol and serial port rules)", f"{mean / floor:.2f}")
    waited = sum(t > floor + 0.025 for t in times)
    bench(f"{what}: calls that waited", f"{waited} of {len(times)} ({100 * waited / len(times):.0f}%)",
          f"{floor * 1e3:.1f} ms + 25 ms", "-")
    print(f"  {what}: median {statistics.median(times) * 1e3:.1f} ms, "
          f"slowest {max(times) * 1e3:.1f} ms", flush=True)


def main():
    with Simulator(port=3, ack_immediate=True) as _, quaverton.Controller(3) as c:
        h = c.handle
        deadline = time.monotonic() + 5
        while c.reading(1).count < 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        against("cached position read from Python (call GetCurrentPosition)",
                lambda: quaverton.call("GetCurrentPosition", h, 1),
                lambda: quaverton_null.call("GetCurrentPosition", h, 1),
                "do-nothing extension call, same shape")
        against("extension call _core.call('GetMeasuredPosition', h, 1, port)",
                lambda: _core.call("GetMeasuredPosition", h, 1, 3),
                lambda: _core._noop("GetMeasuredPosition", h, 1, 3),
                "_core._noop, same arguments")
        raw_read = lambda: _core.call("GetMeasuredPosition", h, 1, 3)  # noqa: E731
        against("class read c.position(1) from Python", lambda: c.position(1), raw_read,
                "raw _core.call GetMeasuredPosition", per_block=2000)
        spaced_against("class read c.position(1) from Python, spaced 10 ms",
                       lambda: c.position(1), raw_read,
                       "raw _core.call GetMeasuredPosition, spaced alike")

        x = [10000, 10000.0625]  # one microstep to and fro

        def raw_move(k):
            assert quaverton.call("SetCurrentPosition", h, 1, x[k % 2], 10000, 5000) == 0

        def class_move(k):
            c.move_to(1, [x[k % 2], 10000, 5000])

        raw_move(0)
        report("move from Python (call SetCurrentPosition), back to back", calls(raw_move, 40),
               MOVE_FLOOR_S)
        report("move from Python (call SetCurrentPosition), spaced 0.3-0.55 s",
               calls(raw_move, 30, (0.3, 0.55)), MOVE_FLOOR_S)
        report("move from Python (c.move_to), back to back", calls(class_move, 40), MOVE_FLOOR_S)
        report("move from Python (c.move_to), spaced 0.3-0.55 s",
               calls(class_move, 30, (0.3, 0.55)), MOVE_FLOOR_S)


if __name__ == "__main__":
    try:
        main()
    finally:
        quaverton.shutdown()
