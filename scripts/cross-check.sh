#!/bin/sh
# Cross-builds the tree for Windows with MinGW-w64 as a user's `cmake -S . -B build` on Windows
# would (what Windows can build: the core; the module needs MATLAB's or Octave's own tools), so
# that the Win32 half and the Windows configuration keep building.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-mingw"

if ! command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "cross-check: x86_64-w64-mingw32-g++ not found (apt-get install -y g++-mingw-w64-x86-64)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" \
  -DQUAVERTON_CORE_ONLY=OFF -DQUAVERTON_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)"
echo "cross-check: the whole tree configured and built for Windows: $build"

# A library does not show an operation that was declared but never defined; linking a program
# that reaches every platform operation (and the serial port) does.
cat > "$build/link_check.cpp" <<'CPP'
#include "platform/platform.h"
#include "serial/serial_port.h"
using namespace quaverton::platform;
static unsigned Entry(void*) { return 0; }
int main() {
  SerialHandle handle = kNoSerial;
  std::uint8_t byte = 0;
  SerialOpen("COM1", 128000, &handle);
  SerialProbe("COM1");
  SerialReadByte(handle, &byte);
  SerialWriteByte(handle, byte);
  SerialPurge(handle);
  SerialPresent(handle);
  SerialClose(handle);
  LastErrorCode();
  SerialDevicePath("COM1");
  std::string folder;
  SerialPortFolder(&folder);
  SerialLinkTarget("COM1");
  std::vector<std::int32_t> ports;
  ListedSerialPorts(&ports);
  FineTimerHold();
  FineTimerRelease();
  FineTimerHolds();
  MutexClose(MutexCreate(nullptr));
  MutexHandle mutex = MutexCreate("QUAVERTON_LINK_CHECK");
  { MutexLock lock(mutex); }
  if (MutexTryWait(mutex)) MutexRelease(mutex);
  MutexClose(mutex);
  std::uint32_t id = 0;
  ThreadJoin(ThreadStart(Entry, nullptr, &id));
  SleepMs(0);
  MonotonicSeconds();
  ProcessId();
  ProfileFolder();
  PathSeparator();
  FileLock outcome = FileLock::kFailed;
  LockedFileHandle file = LockedFileOpen("link_check.txt", &outcome);
  char buffer[4];
  LockedFileRead(file, 0, buffer, sizeof buffer);
  LockedFileAppend(file, buffer, 0);
  LockedFileEmpty(file);
  LockedFileClose(file);
  FolderFiles(".");
  PathTaken("link_check.txt");
  RemoveFile("link_check.txt");
  quaverton::SerialPort port;
  return port.ProbePort("COM1") == 0 ? 0 : 1;
}
CPP
x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -I"$root/src" "$build/link_check.cpp" \
  "$build/libquaverton_core.a" -lwinmm -static -o "$build/link_check.exe"
echo "cross-check: every platform operation links for Windows"
