// Win32 serial device: "\\.\COMn" opened exclusively, line set up through the DCB, 10 ms time-outs.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace quaverton::platform {
namespace {

// The device-control block is handed to GetCommState with exactly this length.
static_assert(sizeof(DCB) == 28, "DCB layout");

constexpr int kPathCapacity = 32;
constexpr DWORD kTimeoutMs = 10;  // one byte: 10 ms per byte plus 10 ms per call

thread_local std::int32_t lastErrorCode = 0;
thread_local OpenFailure lastOpenFailure = OpenFailure::kNone;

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

// Exclusive (no sharing) synchronous access; a port held by any other handle fails with 5.
HANDLE OpenExclusive(const char* portName) {
  char path[kPathCapacity];
  FormPath(portName, path);
  return ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The open and the line set-up. After a failed set-up step the handle stays open in *handle.
std::int32_t OpenAndSetUp(const char* portName, std::uint32_t baud, SerialHandle* handle) {
  if (portName == nullptr) return lastErrorCode = kErrorFileNotFound;
  const HANDLE port = OpenExclusive(portName);
  if (port == INVALID_HANDLE_VALUE) return Fail();
  *handle = reinterpret_cast<SerialHandle>(port);

  DCB line;
  std::memset(&line, 0, sizeof line);
  line.DCBlength = sizeof(DCB);
  if (!::GetCommState(port, &line)) return Fail();
  // Only these fields change; the rest keep what the driver reported.
  line.BaudRate = baud;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_DISABLE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fRtsControl = RTS_CONTROL_DISABLE;
  ::SetCommState(port, &line);  // drivers that refuse a field still work with what they keep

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
  const HANDLE port = OpenExclusive(portName);
  if (port == INVALID_HANDLE_VALUE) {
    const std::int32_t code = Fail();
    NoteOpenFailure(code);
    return code;
  }
  ::CloseHandle(port);
  NoteOpenFailure(0);
  return 0;
}

int SerialReadByte(SerialHandle handle, std::uint8_t* byte) {
  DWORD moved = 0;
  if (byte == nullptr || !::ReadFile(ToNative(handle), byte, 1, &moved, nullptr)) {
    Fail();
    return -1;
  }
  return moved == 1 ? 1 : 0;
}

int SerialWriteByte(SerialHandle handle, std::uint8_t byte) {
  DWORD moved = 0;
  if (!::WriteFile(ToNative(handle), &byte, 1, &moved, nullptr)) {
    Fail();
    return -1;
  }
  return moved == 1 ? 1 : 0;
}

void SerialPurge(SerialHandle handle) {
  if (handle != kNoSerial) ::PurgeComm(ToNative(handle), PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void SerialClose(SerialHandle handle) {
  if (handle != kNoSerial) ::CloseHandle(ToNative(handle));
}

std::int32_t LastErrorCode() { return lastErrorCode; }
OpenFailure LastOpenFailure() { return lastOpenFailure; }

}  // namespace quaverton::platform
