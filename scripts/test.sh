#!/usr/bin/env bash
# The whole test suite: set up, build with warnings as errors, cross-check, the check of the
# module's sources against the oldest compilers it supports, the Windows stage,
# the sanitizer builds, then every test.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1
# Optimised as the module is, without debug information: the tests read results, not stacks (the
# sanitizer builds below keep theirs for their reports), and a build on two cores is a minute
# shorter. The benchmarks are scripts/bench.sh's to build.
cmake -S . -B build -DQUAVERTON_WERROR=ON -DQUAVERTON_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" || exit 1
cmake --build build -j"$(nproc)" || exit 1

status=0
# Most tests spend their time waiting on the line (time limits, pauses, poll intervals), not
# computing, so several run side by side on each core.
jobs=$(( $(nproc) * 4 ))
if [ -f scripts/cross-check.sh ]; then
  bash scripts/cross-check.sh || status=1
fi
# The module's sources within the oldest compilers build_mex supports (GCC 8.1, VS 2017 15.0).
bash scripts/mex-sources-check.sh || status=1

# The lock rules, checked by clang's thread-safety analysis on the core (scripts/thread-safety.sh).
bash scripts/thread-safety.sh || status=1

# The Windows build under Wine, against the simulator (tests/windows).
if [ -f scripts/windows-stage.sh ]; then
  bash scripts/windows-stage.sh build || status=1
fi

# Two sanitizer builds, neither with the Octave module (Octave cannot load an instrumented core):
# ThreadSanitizer for the threaded suites (label tsan), and AddressSanitizer with
# UndefinedBehaviorSanitizer for the C++ suites, where a memory error, a leak or undefined
# behaviour ends the test that meets it. The straight-move drain (label reliability) only waits
# out its bound, and stays out of the second. The first builds only the suites it runs.
sanitizers=1
cmake -S . -B build-tsan -DQUAVERTON_TSAN=ON -DQUAVERTON_WERROR=ON &&
  cmake --build build-tsan -j"$(nproc)" --target coordination_tests lifecycle_tests \
    motion_tests protocol_tests || sanitizers=0
cmake -S . -B build-asan -DQUAVERTON_ASAN=ON -DQUAVERTON_WERROR=ON &&
  cmake --build build-asan -j"$(nproc)" || sanitizers=0
[ "$sanitizers" -eq 1 ] || status=1

# The three runs wait on the line far more than they compute, so they run at the same time; each
# writes its own log, and the plain build's comes last, so that the output ends with its summary.
pids=()
if [ "$sanitizers" -eq 1 ]; then
  ctest --test-dir build-tsan -j"$jobs" -L tsan --output-on-failure > build-tsan/ctest.log 2>&1 &
  pids+=($!)
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j"$jobs" -LE 'octave|reliability' --output-on-failure \
    > build-asan/ctest.log 2>&1 &
  pids+=($!)
fi
ctest --test-dir build -j"$jobs" --output-on-failure > build/ctest.log 2>&1 &
pids+=($!)
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
if [ "$sanitizers" -eq 1 ]; then
  echo "=== ThreadSanitizer build (build-tsan) ==="
  cat build-tsan/ctest.log
  echo "=== AddressSanitizer and UBSan build (build-asan) ==="
  cat build-asan/ctest.log
fi
echo "=== plain build (build) ==="
cat build/ctest.log
exit $status
