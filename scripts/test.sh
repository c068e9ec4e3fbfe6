#!/usr/bin/env bash
# The whole test suite: set up, build with warnings as errors, cross-check, the check of the
# module's sources against the oldest compilers it supports, the Windows stage,
# the sanitizer builds, then every test.
#
# The test runs wait on the line (time limits, pauses, poll intervals) far more than they compute,
# and the builds compute without waiting: each run starts as soon as its build is done and goes on
# beside the builds and checks that follow, which take the cores the tests leave. Each stage's
# start is printed with the time since the start, each run's summary at the end.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

started=$SECONDS
stage() {  # stage <what starts>
  local s=$((SECONDS - started))
  printf '=== %d:%02d %s\n' $((s / 60)) $((s % 60)) "$1"
}
# What compiles beside a test run does so at a lower priority, so that a test woken for a
# deadline has a core at once.
beside_tests() { nice -n 10 "$@"; }

bash scripts/setup.sh || exit 1
# Optimised as the module is, without debug information: the tests read results, not stacks (the
# sanitizer builds below keep theirs for their reports), and a build on two cores is a minute
# shorter. The benchmarks are scripts/bench.sh's to build.
stage "plain build (build)"
cmake -S . -B build -DQUAVERTON_WERROR=ON -DQUAVERTON_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" || exit 1
cmake --build build -j"$(nproc)" || exit 1

status=0
# Several tests side by side on each core (they wait far more than they compute), enough that the
# longest ones, not the count, set how long a run takes; no more than that on a larger machine.
jobs=$(( $(nproc) * 12 ))
[ "$jobs" -le 32 ] || jobs=32
pids=()
logs=()
run_tests() {  # run_tests <title> <build folder> <ctest arguments...>: in the background
  local title="$1" build="$2"
  shift 2
  stage "$title: tests"
  ctest --test-dir "$build" -j"$jobs" --output-on-failure "$@" > "$build/ctest.log" 2>&1 &
  pids+=($!)
  logs+=("$title|$build/ctest.log")
}
run_tests "plain build (build)" build

# Two sanitizer builds, neither with the Octave module (Octave cannot load an instrumented core):
# ThreadSanitizer for the threaded suites (label tsan, built as the target tsan_suites), and
# AddressSanitizer with UndefinedBehaviorSanitizer for the C++ suites, where a memory error, a
# leak or undefined behaviour ends the test that meets it. The straight-move drain (label
# reliability) only waits out its bound, and stays out of the second (its build leaves it out).
sanitizers=1
stage "ThreadSanitizer build (build-tsan)"
if cmake -S . -B build-tsan -DQUAVERTON_TSAN=ON -DQUAVERTON_WERROR=ON &&
  beside_tests cmake --build build-tsan -j"$(nproc)" --target tsan_suites; then
  run_tests "ThreadSanitizer build (build-tsan)" build-tsan -L tsan
else
  sanitizers=0
fi
stage "AddressSanitizer and UBSan build (build-asan)"
if cmake -S . -B build-asan -DQUAVERTON_ASAN=ON -DQUAVERTON_WERROR=ON &&
  beside_tests cmake --build build-asan -j"$(nproc)"; then
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests "AddressSanitizer and UBSan build (build-asan)" build-asan -LE 'octave|reliability'
else
  sanitizers=0
fi
[ "$sanitizers" -eq 1 ] || status=1

if [ -f scripts/cross-check.sh ]; then
  stage "cross-check"
  beside_tests bash scripts/cross-check.sh || status=1
fi
# The module's sources within the oldest compilers build_mex supports (GCC 8.1, VS 2017 15.0).
stage "MEX sources check"
bash scripts/mex-sources-check.sh || status=1

# The lock rules, checked by clang's thread-safety analysis on the core (scripts/thread-safety.sh).
stage "thread-safety check"
beside_tests bash scripts/thread-safety.sh || status=1

# The Windows build under Wine, against the simulator (tests/windows).
if [ -f scripts/windows-stage.sh ]; then
  stage "Windows stage"
  bash scripts/windows-stage.sh build || status=1
fi

stage "waiting for the test runs"
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
stage "test runs done"
# Each run wrote its own log; the plain build's, started first, comes last, so that the output
# ends with its summary.
for log in "${logs[@]:1}" "${logs[0]}"; do
  echo "=== ${log%%|*} ==="
  cat "${log#*|}"
done
exit $status
