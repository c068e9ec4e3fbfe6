#!/usr/bin/env bash
# The whole test suite: set up, build with warnings as errors, cross-check, then every test.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1
cmake -S . -B build -DQUAVERTON_WERROR=ON || exit 1
cmake --build build -j"$(nproc)" || exit 1

status=0
if [ -f scripts/cross-check.sh ]; then
  bash scripts/cross-check.sh || status=1
fi

# Last, so that the run ends with ctest's summary line.
ctest --test-dir build -j"$(nproc)" --output-on-failure || status=1
exit $status
