"""quaverton.read_log on an hour of eight polling units (about 270,000 lines, written by
make_serial_log.m), as a user calls it: several runs back to back in one process, as a pandas
DataFrame and as a dict of NumPy columns (as_frame=False), in lines a second (min, median, max)
against the floor of 200,000. The first run of each kind counts too (for the DataFrame it
imports pandas).

    /usr/bin/python3 bench/log/bench_read_log.py [LOG] [--runs N]

Without LOG, the log is written first (by Octave). QUAVERTON_BUILD names the build folder
(default: build/). Prints BENCH lines as the Octave benches do, for scripts/bench.sh's table.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FLOOR = 200_000


def _log(path: Path) -> None:
    here = ROOT / "bench" / "log"
    subprocess.run(["octave-cli", "--no-gui", "--norc", "--no-history", "--eval",
                    f"addpath('{here}'); make_serial_log('{path}', 8, 1);"],
                   check=True, stdout=subprocess.DEVNULL)


def _number(v: float) -> str:
    return f"{v:.0f}" if abs(v) >= 100 else f"{v:.3g}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log", nargs="?", help="the log (default: one written now)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each kind (default 5)")
    args = parser.parse_args()
    build = Path(os.environ.get("QUAVERTON_BUILD", ROOT / "build")).resolve()
    sys.path[:0] = [str(ROOT / "python"), str(build / "python")]
    import quaverton

    with tempfile.TemporaryDirectory(prefix="quaverton-bench-") as work:
        path = Path(args.log) if args.log else Path(work) / "log.txt"
        if not args.log:
            _log(path)
        with open(path, "rb") as f:
            lines = f.read().count(b"\n")
        print(f"read_log: {path}, {lines} lines, {path.stat().st_size / 1e6:.1f} MB")
        for label, as_frame in (("DataFrame", True), ("as_frame=False", False)):
            rates = []
            for _ in range(args.runs):
                t = time.perf_counter()
                log = quaverton.read_log(path, as_frame=as_frame)
                rates.append(lines / (time.perf_counter() - t))
                del log
            median = statistics.median(rates)
            print(f"read_log, {label}: lines/s min {min(rates):.0f}, median {median:.0f}, "
                  f"max {max(rates):.0f} ({args.runs} runs)")
            print(f"BENCH|serial log decoder, Python read_log, {label} ({lines} lines: 8 units, "
                  f"1 h; median of {args.runs})|{_number(median)} lines/s|{_number(FLOOR)} "
                  f"lines/s (floor)|{median / FLOOR:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
