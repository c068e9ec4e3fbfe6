#!/usr/bin/env bash
# The main job: set up, build, start a simulated controller on a pty and drive it from Octave.
#
# Leaves out/demo-positions.png (the active device's commanded targets and the positions the
# poller saw over time; the second device's sent targets and fresh readings of it) and
# out/demo-serial-log.txt (every frame and reply of the run) in the repository's out/ folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh demo
# The plot is drawn by Octave's gnuplot toolkit.
if ! command -v gnuplot >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "demo: installing gnuplot-nox"
    DEBIAN_FRONTEND=noninteractive apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y gnuplot-nox
  else
    echo "demo: gnuplot is missing; install it with:" >&2
    echo "  sudo apt-get install -y gnuplot-nox" >&2
    exit 1
  fi
fi

# Only what the demo runs: the module and the simulator, not the tests and benchmarks.
cmake -S . -B build
cmake --build build -j"$(nproc)" --target quaverton_mex quaverton-sim

out="$root/out"
mkdir -p "$out"
rm -f "$out/demo-positions.png"
# Private port and profile folders: the demo neither sees nor leaves links or logs in the home.
work="$(mktemp -d "${TMPDIR:-/tmp}/quaverton-demo-XXXXXX")"
export QUAVERTON_PORT_DIR="$work/ports" USERPROFILE="$work/profile" HOME="$work/profile"
mkdir -p "$QUAVERTON_PORT_DIR" "$USERPROFILE"

sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator acknowledges moves as soon as they start, as controllers do for moves that take
# longer than a command's reply time, so the demo can watch the device travel.
port=3
mkfifo "$work/sim.ctl"
exec {ctl_fd}<>"$work/sim.ctl"
build/quaverton-sim --port-dir "$QUAVERTON_PORT_DIR" --com "$port" --ack-immediate \
  <"$work/sim.ctl" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 200); do
  grep -q '^ready COM' "$work/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; exit 1; }
  sleep 0.05
done
grep '^ready COM' "$work/sim.out" || { echo "demo: the simulator did not start" >&2; exit 1; }

octave-cli --no-gui --norc --no-history --eval "
  warning('off', 'Octave:shadowed-function'); warning('off', 'Octave:gnuplot-graphics');
  addpath('$root/build'); addpath('$root/demo');
  try
    quaverton_demo($port, '$out/demo-positions.png');
  catch err
    printf('demo failed: %s\n', err.message);
    exit(1);
  end
  exit(0);"
cp "$USERPROFILE/Quaverton_SerialLog.txt" "$out/demo-serial-log.txt" 2>/dev/null || true
test -s "$out/demo-positions.png"
echo "demo: plot in out/demo-positions.png, serial log in out/demo-serial-log.txt"
