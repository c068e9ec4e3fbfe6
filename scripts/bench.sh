#!/usr/bin/env bash
# Every performance figure in one table, each as a ratio to its floor, measured one after the other
# in this one run:
#   - the cached position query from Octave against a do-nothing MEX of the same call;
#   - the class's reads (c.position(1), c.realPosition(1), its properties) against the raw
#     module call each rests on (bench/readout/bench_controller_read.m);
#   - moves and linked moves across a pair from Octave as a user calls them, back to back and
#     spaced: the mean against the floor with the serial port's rules, the share of calls that
#     waited, and the position queries that went out during the burst;
#   - a move (and linked moves) from C++ against the protocol's floor, alone and with the serial
#     port's read and discard rules (bench/motion, bench/coordination);
#   - clear QuavertonMex with eight units, silent and healthy, against one read slice;
#   - eight linked units' poll interval against unlinked, and an interrupt beside seven silent
#     linked units;
#   - the processor time of idle units, 1 and 8, against bare pollers at the same cadence
#     (bench/lifecycle);
#   - the poll interval of one unit against the protocol, and of eight units against one;
#   - from Python: the cached position read against a do-nothing extension call, and moves back
#     to back and spaced (bench/python);
#   - the serial-log decoder on an hour of eight polling units: lines a second against its floor,
#     its time against Octave's own read and split of the file, its peak memory, and the Python
#     reader's lines a second, as a DataFrame and as NumPy columns, and its peak memory against
#     a plain read and split of the file, on a few MB and on that hour (bench/log).
# About ten minutes. Sets up and builds first, as scripts/demo.sh does.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1
cmake -S . -B build -DQUAVERTON_BENCHMARKS=ON || exit 1
cmake --build build -j"$(nproc)" || exit 1
cmake --build build --target bench_null_mex || exit 1
cmake --build build --target bench_null_python || exit 1

out="$root/out"
mkdir -p "$out"
log="$out/bench.log"
: >"$log"
work="$(mktemp -d "${TMPDIR:-/tmp}/quaverton-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# run <name> <benchmark binary> [arguments]: its JSON into $work/<name>.json, its text into the log.
run() {
  local name=$1 binary=$2
  shift 2
  echo "bench: $name" | tee -a "$log"
  "$binary" --benchmark_out="$work/$name.json" --benchmark_out_format=json "$@" >>"$log" 2>&1 ||
    { echo "bench: $name failed (see $log)" >&2; exit 1; }
}
run motion build/bench/motion/motion_bench
run coordination build/bench/coordination/coordination_bench
run lifecycle build/bench/lifecycle/lifecycle_bench --benchmark_filter=BM_IdleUnitsProcessorShare
run idle_floor build/bench/lifecycle/idle_floor_bench

for file in bench/readout/bench_position_query.m bench/readout/bench_controller_read.m \
    bench/motion/bench_set_position.m bench/coordination/bench_linked_move.m \
    bench/lifecycle/bench_unload.m bench/lifecycle/bench_linked_units.m \
    bench/log/bench_decode_log.m; do
  echo "bench: $file" | tee -a "$log"
  bash tests/octave/run_octave_test.sh "$file" build >>"$work/octave.txt" 2>&1 ||
    { cat "$work/octave.txt" >>"$log"; echo "bench: $file failed (see $log)" >&2; exit 1; }
done
for file in bench/python/bench_python.py; do
  echo "bench: $file" | tee -a "$log"
  PYTHONPATH="$root/python:$root/build/python" /usr/bin/python3 "$file" build \
      >>"$work/octave.txt" 2>&1 ||
    { cat "$work/octave.txt" >>"$log"; echo "bench: $file failed (see $log)" >&2; exit 1; }
done
echo "bench: bench/log/bench_read_log.py" | tee -a "$log"
QUAVERTON_BUILD="$root/build" /usr/bin/python3 bench/log/bench_read_log.py \
  >>"$work/octave.txt" 2>&1 ||
  { cat "$work/octave.txt" >>"$log"; echo "bench: bench_read_log.py failed (see $log)" >&2; exit 1; }
echo "bench: bench/log/bench_read_log_memory.py" | tee -a "$log"
QUAVERTON_BUILD="$root/build" /usr/bin/python3 bench/log/bench_read_log_memory.py \
  >>"$work/octave.txt" 2>&1 ||
  { cat "$work/octave.txt" >>"$log"; echo "bench: bench_read_log_memory.py failed (see $log)" >&2
    exit 1; }
cat "$work/octave.txt" >>"$log"

octave-cli --no-gui --norc --no-history --eval "
  addpath('$root/bench');
  try
    bench_rows('$work');
  catch err
    printf('bench: %s\n', err.message);
    exit(1);
  end" >"$work/rows.txt" 2>&1 || { cat "$work/rows.txt" >&2; exit 1; }

echo
echo "Performance against its floor (ratio = measured / floor; full output in out/bench.log):"
grep '^BENCH|' "$work/rows.txt" | awk -F'|' '
  { what[NR] = $2; value[NR] = $3; floor[NR] = $4; ratio[NR] = $5
    if (length($2) > w2) w2 = length($2); if (length($3) > w3) w3 = length($3)
    if (length($4) > w4) w4 = length($4) }
  END {
    fmt = "%-" w2 "s  %" w3 "s  %-" w4 "s  %s\n"
    printf fmt, "figure", "measured", "floor", "ratio"
    for (i = 1; i <= NR; i++) printf fmt, what[i], value[i], floor[i], ratio[i]
  }'
