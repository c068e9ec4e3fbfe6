#!/usr/bin/env bash
# The main job: set up, build, and run the demo against the module in Octave.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"

octave-cli --no-gui --norc --no-history \
  --eval "addpath('$root/build'); addpath('$root/demo'); demo"
