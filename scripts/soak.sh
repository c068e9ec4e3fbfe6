#!/usr/bin/env bash
# The long checks, not part of scripts/test.sh: 100000 fuzzed gateway calls from Octave, 500 opens
# and closes of a unit with the process's descriptors, threads and memory, every call under each
# of the simulated controller's faults against its time bound, and unloading the module with
# eight units healthy and silent. Ends with one table of every figure. About 35 minutes (the calls
# take 18, the cycles 12).
#
# Shorter runs for trying it out (the defaults in brackets):
#   QUAVERTON_SOAK_CALLS [100000]  QUAVERTON_SOAK_CYCLES [500]  QUAVERTON_SOAK_UNLOADS [3]
#   QUAVERTON_SOAK_PARTS ["fuzz cycles faults unload"]
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || exit 1
cmake -S . -B build || exit 1
cmake --build build -j"$(nproc)" || exit 1

out="$root/out"
mkdir -p "$out"
log="$out/soak.log"
: >"$log"
status=0
summary=()
for part in ${QUAVERTON_SOAK_PARTS:-fuzz cycles faults unload}; do
  file="scripts/soak/soak_$part.m"
  if [ ! -f "$file" ]; then
    echo "soak: no part $part ($file)" >&2
    exit 1
  fi
  echo "soak: $part" | tee -a "$log"
  start=$SECONDS
  bash tests/octave/run_octave_test.sh "$file" build 2>&1 | tee -a "$log"
  rc=${PIPESTATUS[0]}
  verdict=pass
  if [ "$rc" -ne 0 ]; then
    verdict=FAIL
    status=1
  fi
  summary+=("SOAK|$part|the whole part, exit status $rc|$((SECONDS - start)) s||$verdict")
done

echo
echo "Soak results (full output in out/soak.log):"
{ grep '^SOAK|' "$log"; printf '%s\n' "${summary[@]}"; } | awk -F'|' '
  { part[NR] = $2; what[NR] = $3; value[NR] = $4; bound[NR] = $5; verdict[NR] = $6
    if (length($2) > w2) w2 = length($2); if (length($3) > w3) w3 = length($3)
    if (length($4) > w4) w4 = length($4); if (length($5) > w5) w5 = length($5) }
  END {
    if (w4 < 8) w4 = 8; if (w5 < 5) w5 = 5
    fmt = "%-" w2 "s  %-" w3 "s  %" w4 "s  %" w5 "s  %s\n"
    printf fmt, "part", "what", "measured", "bound", "verdict"
    for (i = 1; i <= NR; i++) printf fmt, part[i], what[i], value[i], bound[i], verdict[i]
  }'
exit $status
