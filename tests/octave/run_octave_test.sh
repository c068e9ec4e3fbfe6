#!/usr/bin/env bash
# Runs one Octave test file against build/QuavertonMex.mex, with the simulators the file declares.
#
# usage: run_octave_test.sh <tests/octave/test_name.m> <build folder>
# Exit status: 0 passed, 77 skipped (the test raised quaverton:skip, or quaverton-sim is not built),
# anything else failed. See README.md in this folder for the "% sim:" lines.
set -u

readonly SKIP=77
readonly READY_LIMIT_S=10
test_file="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
build="$(cd "$2" && pwd)"
name="$(basename "$test_file" .m)"

# Private port, profile and home folders: the module's links, its serial log and Octave's own
# files stay out of the user's home, and tests running side by side never see each other's ports.
work="$(mktemp -d "${TMPDIR:-/tmp}/quaverton-octave-XXXXXX")"
export QUAVERTON_PORT_DIR="$work/ports" USERPROFILE="$work/home" HOME="$work/home"
mkdir -p "$QUAVERTON_PORT_DIR" "$HOME"

sim_pids=()
ctl_fds=()
close_control_fds() {
  local fd
  for fd in "${ctl_fds[@]}"; do eval "exec $fd>&-"; done
}
cleanup() {
  local pid
  for pid in "${sim_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mapfile -t sim_lines < <(sed -n 's/^[[:space:]]*%[[:space:]]*sim:[[:space:]]*//p' "$test_file")
sim="$build/quaverton-sim"
if [ ${#sim_lines[@]} -gt 0 ] && [ ! -x "$sim" ]; then
  echo "skip: $name needs $sim, which is not built"
  exit $SKIP
fi

i=0
for line in "${sim_lines[@]}"; do
  i=$((i + 1))
  ctl="$work/sim$i.ctl"
  out="$work/sim$i.out"
  err="$work/sim$i.err"
  mkfifo "$ctl"
  # Held open for reading and writing here, so the simulator's stdin never reaches its end while
  # the test writes commands into it, and neither open blocks.
  exec {ctl_fd}<>"$ctl"
  ctl_fds+=("$ctl_fd")
  read -r -a sim_args <<<"$line"
  # Only this script holds the write ends: should it be killed outright, every simulator still
  # sees its stdin end and stops on its own.
  (
    close_control_fds
    exec "$sim" --port-dir "$QUAVERTON_PORT_DIR" "${sim_args[@]}" <"$ctl" >"$out" 2>"$err"
  ) &
  pid=$!
  sim_pids+=("$pid")
  ready=""
  deadline=$((SECONDS + READY_LIMIT_S))
  while :; do
    ready="$(grep -m1 '^ready COM' "$out" 2>/dev/null || true)"
    [ -n "$ready" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "simulator '$line' ended before it was ready:"; cat "$err"; exit 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "simulator '$line' not ready within $READY_LIMIT_S s"; cat "$err"; exit 1
    fi
    sleep 0.05
  done
  read -r _ com _ <<<"$ready"
  export "QUAVERTON_SIM_CTL_$com=$ctl" "QUAVERTON_SIM_OUT_$com=$out"
  echo "$ready"
done
unset ctl_fd

(close_control_fds; exec octave-cli --no-gui --norc --no-history --eval "
  addpath('$build'); addpath('$(dirname "$test_file")');
  rc = 0;
  try
    $name();
  catch err
    if strcmp(err.identifier, 'quaverton:skip')
      printf('skip: %s\n', err.message);
      rc = $SKIP;
    else
      printf('FAILED: %s\n', err.message);
      for k = 1:numel(err.stack)
        printf('  at %s, line %d\n', err.stack(k).name, err.stack(k).line);
      end
      rc = 1;
    end
  end
  exit(rc);")
