"""quaverton.read_log's peak memory, as tracemalloc counts it, against a plain read and split of
the same file (``open(path).read().split("\\n")``, as Octave's fileread and strsplit; the bytes'
own split too), on logs written by make_serial_log.m: a few MB (two units polling for an hour)
and an hour of eight units. The ceiling is three times the plain split, as a DataFrame and as a
dict of NumPy columns (as_frame=False).

    /usr/bin/python3 bench/log/bench_read_log_memory.py [LOG ...]

Without LOG, the two logs are written first (by Octave). QUAVERTON_BUILD names the build folder
(default: build/). Prints BENCH lines, as the other benches do, for scripts/bench.sh's table.
"""
import argparse
import gc
import os
import subprocess
import sys
import tempfile
import tracemalloc
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CEILING = 3.0
LOGS = [("2 units, 1 h", 2, 1), ("8 units, 1 h", 8, 1)]


def _write(path: Path, units: int, hours: float) -> None:
    here = ROOT / "bench" / "log"
    subprocess.run(["octave-cli", "--no-gui", "--norc", "--no-history", "--eval",
                    f"addpath('{here}'); make_serial_log('{path}', {units}, {hours});"],
                   check=True, stdout=subprocess.DEVNULL)


def _peak(work) -> int:
    """The peak of memory that tracemalloc sees while `work` runs, its result included."""
    gc.collect()
    tracemalloc.start()
    try:
        result = work()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    del result
    return peak


def _row(what: str, measured: float, reference: float, name: str) -> None:
    ratio = measured / reference
    print(f"BENCH|{what}|{measured / 1e6:.1f} MB|{reference / 1e6:.1f} MB ({name}, ceiling "
          f"{CEILING:g}x)|{ratio:.2f}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("logs", nargs="*", help="the logs (default: two written now)")
    args = parser.parse_args()
    build = Path(os.environ.get("QUAVERTON_BUILD", ROOT / "build")).resolve()
    sys.path[:0] = [str(ROOT / "python"), str(build / "python")]
    import quaverton.log
    try:
        import pandas  # noqa: F401  (imported before: its own memory is not the reader's)
        kinds = [("DataFrame", True), ("as_frame=False", False)]
    except ImportError:
        kinds = [("as_frame=False", False)]

    over = 0
    with tempfile.TemporaryDirectory(prefix="quaverton-bench-") as work:
        logs = [(Path(p).name, Path(p)) for p in args.logs]
        for label, units, hours in ([] if args.logs else LOGS):
            path = Path(work) / f"log-{units}.txt"
            _write(path, units, hours)
            logs.append((label, path))
        for label, path in logs:
            size = path.stat().st_size
            lines = path.read_bytes().count(b"\n")
            text = _peak(lambda: path.read_text(encoding="latin-1").split("\n"))
            raw = _peak(lambda: path.read_bytes().split(b"\n"))
            print(f"read_log memory: {path} ({label}), {lines} lines, {size / 1e6:.1f} MB; plain "
                  f"split {text / 1e6:.1f} MB (of the bytes {raw / 1e6:.1f} MB)")
            for kind, as_frame in kinds:
                peak = _peak(lambda: quaverton.log.read_log(path, as_frame=as_frame))
                over += peak > CEILING * text
                print(f"read_log memory, {kind}: peak {peak / 1e6:.1f} MB, {peak / text:.2f}x the "
                      f"plain split, {peak / raw:.2f}x the bytes' split, {peak / size:.1f}x the "
                      f"file")
                _row(f"serial log decoder, Python read_log peak memory, {kind} ({label}: "
                     f"{lines} lines)", peak, text, "read and split")
    if over:
        print(f"read_log memory: {over} above the ceiling of {CEILING:g}x the plain split")
    return 0


if __name__ == "__main__":
    sys.exit(main())
