#!/usr/bin/env bash
# The whole test suite: set up, build with warnings as errors, cross-check, then every test.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1
cmake -S . -B build -DQUAVERTON_WERROR=ON || exit 1
cmake --build build -j"$(nproc)" || exit 1

status=0
# Most tests spend their time waiting on the line (time limits, pauses, poll intervals), not
# computing, so several run side by side on each core.
jobs=$(( $(nproc) * 4 ))
if [ -f scripts/cross-check.sh ]; then
  bash scripts/cross-check.sh || status=1
fi

# The Windows build under Wine, against the simulator (tests/windows).
if [ -f scripts/windows-stage.sh ]; then
  bash scripts/windows-stage.sh build || status=1
fi

# The threaded suites (label tsan) once more under ThreadSanitizer. The Octave module stays out of
# that build: Octave cannot load an instrumented core.
if cmake -S . -B build-tsan -DQUAVERTON_TSAN=ON -DQUAVERTON_WERROR=ON &&
   cmake --build build-tsan -j"$(nproc)"; then
  ctest --test-dir build-tsan -j"$jobs" -L tsan --output-on-failure || status=1
else
  status=1
fi

# The C++ suites (every test but the Octave ones) once more under AddressSanitizer and
# UndefinedBehaviorSanitizer: a memory error, a leak or undefined behaviour ends the test that meets
# it. The Octave module stays out of that build too.
if cmake -S . -B build-asan -DQUAVERTON_ASAN=ON -DQUAVERTON_WERROR=ON &&
   cmake --build build-asan -j"$(nproc)"; then
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j"$jobs" -LE octave --output-on-failure || status=1
else
  status=1
fi

# Last, so that the run ends with ctest's summary line.
ctest --test-dir build -j"$jobs" --output-on-failure || status=1
exit $status
