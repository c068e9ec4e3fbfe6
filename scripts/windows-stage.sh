#!/usr/bin/env bash
# The Windows stage of the test command: the Win32 build run under Wine against quaverton-sim.
#
# Builds QuavertonMex.mexw64 from the unchanged gateway source with MinGW-w64 (against our own
# MEX API declaration in tests/windows), the host program that loads it as MATLAB does, the
# Win32 platform checks and the GoogleTest suites that need no pty; then runs them in a Wine
# prefix of their own under the build folder, with simulators on ptys that the prefix's
# dosdevices name COM21 to COM23.
#
# What Wine cannot show: it opens a held serial port a second time (Windows refuses with 5), it
# reads 128000 baud back as 38400 on a pty, and it reports the DTR/RTS defaults there, not what
# was set. The checks assert Wine's answers for these, so the stage covers neither the exclusive
# open nor the line speed on Windows. Nor the timer resolution: Wine's sleeps last what they ask
# whatever it is, so the pacing of a frame is measured against its floor only.
#
# usage: scripts/windows-stage.sh [native build folder, default build]
# Needs wine (scripts/setup.sh installs it) and the native build's quaverton-sim.
# Exit status: 0 when every Windows check held.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)" || exit 1
out="$build/windows"
export WINEPREFIX="$build/wine-prefix"
# No Mono or Gecko (nothing here uses .NET or HTML, and neither can be downloaded), no debug
# channels, no desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64 DISPLAY=
readonly RUN_LIMIT_S=120 READY_LIMIT_S=10
readonly PORT_A=21 PORT_B=22 PORT_CHECKS=23 PORT_MISSING=40

say() { echo "windows-stage: $*"; }
stamp() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(stamp)" 'BEGIN { printf "%.1f s", b - a }'; }

for tool in wine wineserver x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    say "$tool not found (run scripts/setup.sh as root)"
    exit 1
  fi
done
sim="$build/quaverton-sim"
[ -x "$sim" ] || { say "$sim is not built (build the native tree first)"; exit 1; }

toolchain="$root/cmake/mingw-w64-posix.cmake"
# A folder configured with another compiler keeps it: start that one afresh.
if [ -f "$out/CMakeCache.txt" ] && ! grep -qF "$toolchain" "$out/CMakeCache.txt"; then
  rm -rf "$out"
fi
mkdir -p "$out"
t=$(stamp)
cmake -S "$root/tests/windows" -B "$out" -DQUAVERTON_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; say "configure failed"; exit 1; }
# At a lower priority: in scripts/test.sh the test runs go on beside it, and a test woken for a
# deadline should find a core at once.
nice -n 10 cmake --build "$out" -j"$(nproc)" || { say "build failed"; exit 1; }
say "built in $(took "$t"): $out/QuavertonMex.mexw64"

# The module carries MinGW's runtime inside (-static): a computer with MATLAB but no MinGW has
# none of its DLLs, and would refuse to load a module that imports one.
imports=$(x86_64-w64-mingw32-objdump -p "$out/QuavertonMex.mexw64" | sed -n 's/^[[:space:]]*DLL Name: //p')
say "the module imports: $(echo $imports)"
if [ -z "$imports" ] || grep -qiE '^(libstdc\+\+|libgcc|libwinpthread|libssp|libatomic|libgomp)' <<<"$imports"; then
  say "the module imports a MinGW DLL (or its imports cannot be read): it would not load without MinGW"
  exit 1
fi

# Ports A and B are entered as Wine enters a machine's serial ports (HKLM\Software\Wine\Ports,
# read when the prefix's services start), so that the system lists them, in its serial device
# map and among the DOS devices, as Windows lists a driver's ports. Each names a fixed link in the
# build folder, which every run points at its simulator. The checks' port is only linked in
# dosdevices: a port the system does not list.
ports="$out/ports"
mkdir -p "$ports" "$WINEPREFIX"
registered() {
  local com
  for com in $PORT_A $PORT_B; do
    grep -qF "\"COM$com\"=\"$ports/COM$com\"" "$WINEPREFIX/system.reg" 2>/dev/null || return 1
  done
}
t=$(stamp)
if [ ! -f "$WINEPREFIX/system.reg" ] || ! registered; then
  # Under a server of their own, which writes the registry when it ends.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    find "$WINEPREFIX" -mindepth 1 -delete
    wineboot --init >"$out/wine-prefix.log" 2>&1 ||
      { cat "$out/wine-prefix.log"; say "the Wine prefix could not be made"; exit 1; }
  fi
  for com in $PORT_A $PORT_B; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$com" /d "$ports/COM$com" /f \
      >>"$out/wine-prefix.log" 2>&1 ||
      { cat "$out/wine-prefix.log"; say "COM$com could not be entered"; exit 1; }
  done
  wineserver -w >>"$out/wine-prefix.log" 2>&1
  registered || { say "the ports are not in the prefix's registry"; exit 1; }
  say "Wine prefix made in $(took "$t"): $WINEPREFIX"
fi

# This prefix's own server, started here so that what it prints (it lists the objects left over
# when it ends) goes to a log, not into the test output. It ends 2 s after its last program.
wineserver -f -p2 >"$out/wineserver.log" 2>&1 &
server_pid=$!

work="$(mktemp -d "${TMPDIR:-/tmp}/quaverton-windows-XXXXXX")"
sim_pids=()
ctl_fds=()
links=()
cleanup() {
  local pid fd
  for fd in "${ctl_fds[@]}"; do eval "exec $fd>&-"; done
  for pid in "${sim_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -f "${links[@]}"
  rm -rf "$work"
  # Every program of the prefix has ended; the server goes with them (ours, by its number, should
  # it still be there after 5 s).
  wineserver -k 2>/dev/null
  for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -TERM "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A Windows path of a file in the Linux tree, through Wine's Z: drive.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$work/ports"
for com in $PORT_A $PORT_B $PORT_CHECKS; do
  ctl="$work/sim$com.ctl"
  log="$work/sim$com.out"
  mkfifo "$ctl"
  # Held open for reading and writing here, so that the simulator's input stays open between
  # the commands the Windows programs write into it.
  exec {fd}<>"$ctl"
  ctl_fds+=("$fd")
  "$sim" --port-dir "$work/ports" --com "$com" <"$ctl" >"$log" 2>"$work/sim$com.err" &
  sim_pids+=($!)
  deadline=$((SECONDS + READY_LIMIT_S))
  until grep -q '^ready COM' "$log" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 "${sim_pids[-1]}" 2>/dev/null; then
      cat "$work/sim$com.err"; say "simulator on COM$com not ready"; exit 1
    fi
    sleep 0.05
  done
  # Wine opens \\.\COMn through dosdevices/comn; pointing it at the simulator's link follows the
  # simulator when its line is pulled and plugged in again. The registered ports go through
  # their fixed link (as the prefix's services make dosdevices/comn too).
  if [ "$com" = "$PORT_CHECKS" ]; then
    link="$WINEPREFIX/dosdevices/com$com"
  else
    link="$ports/COM$com"
    ln -sfn "$link" "$WINEPREFIX/dosdevices/com$com"
  fi
  ln -sfn "$work/ports/COM$com" "$link"
  links+=("$link")
  export "QUAVERTON_SIM_CTL_COM$com=$(windows_path "$ctl")"
  export "QUAVERTON_SIM_OUT_COM$com=$(windows_path "$log")"
done
rm -f "$WINEPREFIX/dosdevices/com$PORT_MISSING"
# The module's log goes to the Wine user's profile folder, as on Windows.
unset USERPROFILE QUAVERTON_PORT_DIR

status=0
run() {  # run <name> <program.exe> <arguments...>
  local name="$1" t
  shift
  t=$(stamp)
  if timeout "$RUN_LIMIT_S" wine "$@"; then
    say "$name passed in $(took "$t")"
  else
    say "$name FAILED (exit $?) after $(took "$t")"
    status=1
  fi
}
run "Win32 platform checks" "$out/quaverton_platform_checks.exe" $PORT_CHECKS $PORT_MISSING
# Cases that hold only on POSIX: the port folder (Windows opens \\.\COMn) and the $HOME fallback
# of the profile folder (the Win32 half is checked above). The serial log is read back with LF
# line ends, which it has on Windows too (written as bytes, not in text mode).
run "portable GoogleTest suites" "$out/quaverton_portable_tests.exe" \
  --gtest_filter='-*DevicePathTest.*:*ProfileFolderTest.*'
run "MEX host" "$out/quaverton_mex_host.exe" "$(windows_path "$out/QuavertonMex.mexw64")" \
  $PORT_A $PORT_B $PORT_MISSING $PORT_CHECKS
exit $status
