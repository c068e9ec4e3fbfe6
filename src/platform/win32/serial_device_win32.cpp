// Win32 serial device: "\\.\COMn" opened exclusively, line set up through the DCB, 10 ms time-outs.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/serial_line_win32.h"

namespace quaverton::platform {
namespace {

// The device-control block is handed to GetCommState with exactly this length.
static_assert(sizeof(DCB) == 28, "DCB layout");

constexpr int kPathCapacity = 32;
constexpr DWORD kTimeoutMs = 10;  // one byte: 10 ms per byte plus 10 ms per call
// A driver may still hold a port for a moment after its last handle was closed: an open refused
// with 5 this soon after a close of this thread is tried once more after kReopenPauseMs.
constexpr double kJustClosedS = 1.0;
constexpr std::int32_t kReopenPauseMs = 100;
// After this many empty reads in a row (about 0.7 s of silence on the port's read loop) the
// driver is asked whether the port is still there: a USB adapter pulled out may go on reporting
// time-outs instead of failures, and its handle would keep the COM number taken.
constexpr int kQuietReadsBeforeCheck = 10;

thread_local std::int32_t lastErrorCode = 0;
thread_local OpenFailure lastOpenFailure = OpenFailure::kNone;
thread_local double lastCloseTime = -1.0;  // MonotonicSeconds of this thread's last SerialClose
thread_local HANDLE quietPort = INVALID_HANDLE_VALUE;
thread_local int quietReads = 0;

// What an open's code tells the user: Windows answers 5 for a port that another handle holds.
void NoteOpenFailure(std::int32_t code) {
  switch (code) {
    case 0:
      lastOpenFailure = OpenFailure::kNone;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      lastOpenFailure = OpenFailure::kNoSuchPort;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      lastOpenFailure = OpenFailure::kInUse;
      break;
    default:
      lastOpenFailure = OpenFailure::kOther;
      break;
  }
}

std::int32_t Fail() {
  lastErrorCode = static_cast<std::int32_t>(::GetLastError());
  return lastErrorCode;
}

HANDLE ToNative(SerialHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// "\\.\" in front, so that ports above COM9 open as well.
void FormPath(const char* portName, char (&path)[kPathCapacity]) {
  std::snprintf(path, sizeof path, "\\\\.\\%s", portName);
}

// Exclusive (no sharing) synchronous access; a port held by any other handle fails with 5. Port
// names are "COM" and digits, so the ANSI call passes them unchanged. `afterClose`: an open that
// may follow a close of the same port (not a probe).
HANDLE OpenExclusive(const char* portName, bool afterClose) {
  char path[kPathCapacity];
  FormPath(portName, path);
  HANDLE port = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // A reopen right after the close (the port's own recovery from a failed transfer): some
  // drivers release the port only a little after CloseHandle has returned.
  if (port == INVALID_HANDLE_VALUE && afterClose && ::GetLastError() == ERROR_ACCESS_DENIED &&
      lastCloseTime >= 0.0 && MonotonicSeconds() - lastCloseTime < kJustClosedS) {
    SleepMs(kReopenPauseMs);
    port = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return port;
}

// After a failed transfer: clears the error state of the port (a framing or overrun error, or
// a break), so that the next call can go through. \return false when the port does not answer
// even that (it is gone): the caller then reopens it.
bool ClearPortError(HANDLE port) {
  DWORD errors = 0;
  COMSTAT status;
  return ::ClearCommError(port, &errors, &status) != 0;
}

// The open and the line set-up. After a failed set-up step the handle stays open in *handle.
std::int32_t OpenAndSetUp(const char* portName, std::uint32_t baud, SerialHandle* handle) {
  if (portName == nullptr) return lastErrorCode = kErrorFileNotFound;
  const HANDLE port = OpenExclusive(portName, true);
  if (port == INVALID_HANDLE_VALUE) return Fail();
  *handle = reinterpret_cast<SerialHandle>(port);

  DCB reported;
  std::memset(&reported, 0, sizeof reported);
  reported.DCBlength = sizeof(DCB);
  if (!::GetCommState(port, &reported)) return Fail();
  // A refused SetCommState applies no field at all: the port would keep its old speed and
  // settings, and the controller would seem absent. The one known cause the module can mend is
  // tried once; any other refusal (a speed the port cannot divide to) fails the open with its
  // code.
  DCB line = win32::LineSettings(reported, baud);
  if (!::SetCommState(port, &line)) {
    line = win32::WithStandardFlowCharacters(line);
    if (!::SetCommState(port, &line)) return Fail();
  }

  COMMTIMEOUTS timeouts;
  timeouts.ReadIntervalTimeout = kTimeoutMs;
  timeouts.ReadTotalTimeoutMultiplier = kTimeoutMs;
  timeouts.ReadTotalTimeoutConstant = kTimeoutMs;
  timeouts.WriteTotalTimeoutMultiplier = kTimeoutMs;
  timeouts.WriteTotalTimeoutConstant = kTimeoutMs;
  if (!::SetCommTimeouts(port, &timeouts)) return Fail();

  ::PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR);
  return 0;
}

}  // namespace

std::string SerialDevicePath(const char* portName) {
  if (portName == nullptr) return std::string();
  char path[kPathCapacity];
  FormPath(portName, path);
  return path;
}

// Windows names its ports itself: there is no folder of links to look in.
bool SerialPortFolder(std::string* folder) {
  if (folder != nullptr) folder->clear();
  return false;
}

std::string SerialLinkTarget(const char*) { return std::string(); }

std::int32_t SerialOpen(const char* portName, std::uint32_t baud, SerialHandle* handle) {
  SerialHandle opened = kNoSerial;
  const std::int32_t code = OpenAndSetUp(portName, baud, &opened);
  NoteOpenFailure(code);
  if (handle != nullptr) {
    *handle = opened;
  } else {
    SerialClose(opened);
  }
  return code;
}

std::int32_t SerialProbe(const char* portName) {
  if (portName == nullptr) {
    NoteOpenFailure(kErrorFileNotFound);
    return lastErrorCode = kErrorFileNotFound;
  }
  const HANDLE port = OpenExclusive(portName, false);
  if (port == INVALID_HANDLE_VALUE) {
    const std::int32_t code = Fail();
    NoteOpenFailure(code);
    return code;
  }
  ::CloseHandle(port);
  NoteOpenFailure(0);
  return 0;
}

// A failed read is tried once more after the port's error state is cleared; only a port that
// fails again, or cannot be cleared, is reported (and so reopened by its owner).
int SerialReadByte(SerialHandle handle, std::uint8_t* byte) {
  if (byte == nullptr) return -1;
  const HANDLE port = ToNative(handle);
  DWORD moved = 0;
  if (!::ReadFile(port, byte, 1, &moved, nullptr) &&
      (!ClearPortError(port) || !::ReadFile(port, byte, 1, &moved, nullptr))) {
    Fail();
    return -1;
  }
  if (moved == 1) {
    quietReads = 0;
    return 1;
  }
  if (port != quietPort) {
    quietPort = port;
    quietReads = 0;
  }
  if (++quietReads >= kQuietReadsBeforeCheck) {
    quietReads = 0;
    if (!ClearPortError(port)) {
      Fail();
      return -1;
    }
  }
  return 0;
}

int SerialWriteByte(SerialHandle handle, std::uint8_t byte) {
  const HANDLE port = ToNative(handle);
  DWORD moved = 0;
  if (!::WriteFile(port, &byte, 1, &moved, nullptr) &&
      (!ClearPortError(port) || !::WriteFile(port, &byte, 1, &moved, nullptr))) {
    Fail();
    return -1;
  }
  return moved == 1 ? 1 : 0;
}

void SerialPurge(SerialHandle handle) {
  if (handle != kNoSerial) ::PurgeComm(ToNative(handle), PURGE_TXCLEAR | PURGE_RXCLEAR);
}

// The same question the read loop asks after a run of empty reads: a port that is gone does not
// even clear its error state.
bool SerialPresent(SerialHandle handle) {
  return handle != kNoSerial && ClearPortError(ToNative(handle));
}

void SerialClose(SerialHandle handle) {
  if (handle == kNoSerial) return;
  ::CloseHandle(ToNative(handle));
  lastCloseTime = MonotonicSeconds();
  if (quietPort == ToNative(handle)) quietPort = INVALID_HANDLE_VALUE;
}

std::int32_t LastErrorCode() { return lastErrorCode; }
OpenFailure LastOpenFailure() { return lastOpenFailure; }

}  // namespace quaverton::platform
