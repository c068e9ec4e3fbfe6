#!/usr/bin/env bash
# The lock rules, checked by clang's thread-safety analysis on the core (what the module runs):
# who must hold which mutex for what, and that only a holder of the registry mutex reaches into a
# second unit's line. A check, not a build: every source is parsed and analysed, nothing is
# compiled further.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

sources=$(ls src/numbers/*.cpp src/protocol/*.cpp src/serial/*.cpp src/transport/*.cpp \
  src/unit/*.cpp src/motion/*.cpp src/coordination/*.cpp \
  src/gateway/unit_registry*.cpp src/gateway/argument*.cpp src/gateway/command_table*.cpp \
  src/platform/posix/*.cpp)
printf '%s\n' $sources |
  xargs -P "$(nproc)" -I{} clang++ -std=c++17 -fsyntax-only -Wall -Wextra -Wthread-safety -Werror \
    -Isrc {} || { echo "thread-safety: the lock annotations do not hold" >&2; exit 1; }
echo "thread-safety: the lock annotations hold ($(printf '%s\n' $sources | wc -l) sources)"
