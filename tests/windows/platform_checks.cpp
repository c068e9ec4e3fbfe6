// The Win32 half of the platform layer, checked where the POSIX half has its own tests: clock,
// profile folder, named recursive mutexes, locked log files, and the serial device on a
// simulator's pty.
//
// usage: quaverton_platform_checks.exe <port> <missing port>
//        with quaverton-sim on <port>; the simulator answers `K` and never sends unasked.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "checks.h"
#include "platform/platform.h"

using namespace quaverton::platform;
using namespace quaverton::windows_checks;

namespace {

void ClockChecks() {
  Group("clock");
  // The module's clock starts with the module: this program has only just begun.
  const double start = MonotonicSeconds();
  Check(start >= 0.0 && start < 5.0, "the clock starts near 0 at load", "%.6f s", start);
  // Steps well below a millisecond: a receive budget of 20 ms is measured to within a fraction.
  double largestStep = 0.0;
  double backwards = 0.0;
  double previous = MonotonicSeconds();
  const double begin = NowMs();
  while (NowMs() - begin < 50.0) {
    const double now = MonotonicSeconds();
    if (previous - now > backwards) backwards = previous - now;
    if (now - previous > largestStep) largestStep = now - previous;
    previous = now;
  }
  Check(backwards == 0.0, "the clock never runs backwards", "%.9f s back", backwards);
  Check(largestStep < 0.002, "the clock moves in steps below 2 ms", "largest step %.3f ms",
        largestStep * 1000.0);
  const double before = MonotonicSeconds();
  SleepMs(200);
  const double slept = MonotonicSeconds() - before;
  Check(slept >= 0.195 && slept < 0.5, "wall time counts while the thread sleeps", "%.4f s", slept);
}

void ProfileFolderChecks() {
  Group("profile folder");
  char saved[MAX_PATH] = {};
  const bool had = ::GetEnvironmentVariableA("USERPROFILE", saved, sizeof saved) > 0;
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {{"C:\\users\\someone", "C:\\users\\someone"},
                        {"D:\\profiles\\with space", "D:\\profiles\\with space"},
                        {nullptr, ""}};
  for (const Case& c : cases) {
    ::SetEnvironmentVariableA("USERPROFILE", c.value);
    const std::string folder = ProfileFolder();
    Check(folder == c.expected, "ProfileFolder", "USERPROFILE %s gives '%s'",
          c.value != nullptr ? c.value : "(unset)", folder.c_str());
  }
  ::SetEnvironmentVariableA("USERPROFILE", had ? saved : nullptr);
  Check(std::string(PathSeparator()) == "\\", "the path separator is a backslash");
}

struct TryResult {
  MutexHandle mutex;
  bool taken;
};

DWORD WINAPI TryFromOtherThread(void* argument) {
  TryResult* r = static_cast<TryResult*>(argument);
  r->taken = MutexTryWait(r->mutex);
  if (r->taken) MutexRelease(r->mutex);
  return 0;
}

bool OtherThreadTakes(MutexHandle mutex) {
  TryResult r{mutex, false};
  const HANDLE thread = ::CreateThread(nullptr, 0, TryFromOtherThread, &r, 0, nullptr);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return r.taken;
}

}  // namespace

// The platform's mutex object, as mutex_win32.cpp defines it: a check below hands MutexWait one
// whose handle is no mutex.
namespace quaverton::platform {
struct MutexObject {
  HANDLE handle;
};
}  // namespace quaverton::platform

namespace {

void MutexChecks() {
  Group("named mutex");
  const char* name = "QUAVERTON_WINDOWS_CHECK_MUTEX";
  MutexHandle mutex = MutexCreate(name);
  if (!Check(mutex != nullptr, "MutexCreate")) return;
  const HANDLE byName = ::OpenMutexA(SYNCHRONIZE, FALSE, name);
  Check(byName != nullptr, "the kernel object exists under its name");
  if (byName != nullptr) ::CloseHandle(byName);
  Check(MutexWait(mutex), "a wait owns it");
  MutexWait(mutex);
  Check(MutexTryWait(mutex), "the owner takes it again");
  Check(!OtherThreadTakes(mutex), "another thread cannot take it while owned three times");
  MutexRelease(mutex);
  MutexRelease(mutex);
  Check(!OtherThreadTakes(mutex), "nor after two of three releases");
  MutexRelease(mutex);
  Check(OtherThreadTakes(mutex), "another thread takes it after the last release");
  MutexClose(mutex);

  // An unnamed one (the log's) serves the same; no other program can open it.
  MutexHandle unnamed = MutexCreate(nullptr);
  if (Check(unnamed != nullptr, "MutexCreate without a name")) {
    Check(MutexWait(unnamed) && !OtherThreadTakes(unnamed), "an unnamed mutex is owned");
    MutexRelease(unnamed);
    Check(OtherThreadTakes(unnamed), "and free after its release");
    MutexClose(unnamed);
  }
  // WAIT_FAILED is no ownership.
  MutexObject broken{nullptr};
  Check(!MutexWait(&broken), "a wait that fails owns nothing");
  Check(!MutexTryWait(&broken), "nor does a try that fails");
}

void TimerChecks() {
  Group("timer resolution");
  auto sleepOneMs = [] {
    const double start = NowMs();
    for (int i = 0; i < 20; ++i) SleepMs(1);
    return (NowMs() - start) / 20.0;
  };
  const double before = sleepOneMs();
  FineTimerHold();
  FineTimerHold();
  Check(FineTimerHolds() == 2, "two holds");
  const double held = sleepOneMs();
  FineTimerRelease();
  Check(FineTimerHolds() == 1, "held until the last release");
  FineTimerRelease();
  FineTimerRelease();
  Check(FineTimerHolds() == 0, "released; a release too many changes nothing");
  // Windows: a whole tick (15.6 ms by default) before, about 1 ms while held. Wine sleeps on
  // the host's clock either way.
  std::printf("Sleep(1) lasted %.2f ms before the hold, %.2f ms while held\n", before, held);
  Check(held < 3.0, "Sleep(1) lasts about 1 ms while the timer is held", "%.2f ms", held);
}

std::string ReadAll(LockedFileHandle file) {
  std::string text;
  char chunk[5];
  long long got;
  while ((got = LockedFileRead(file, static_cast<long long>(text.size()), chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// The share mode keeps every other writer out, in this process too, and opening keeps the text.
void LockedFileChecks() {
  Group("locked file");
  char folder[MAX_PATH];
  const DWORD length = ::GetTempPathA(MAX_PATH, folder);
  if (!Check(length > 0 && length < MAX_PATH, "a temporary folder")) return;
  const std::string path = std::string(folder) + "quaverton_locked_file_check.txt";
  ::DeleteFileA(path.c_str());
  std::FILE* plain = std::fopen(path.c_str(), "wb");
  if (!Check(plain != nullptr, "a file to lock")) return;
  std::fputs("kept\n", plain);
  std::fclose(plain);

  FileLock outcome = FileLock::kFailed;
  LockedFileHandle held = LockedFileOpen(path.c_str(), &outcome);
  if (!Check(outcome == FileLock::kHeld && held != nullptr, "LockedFileOpen holds it")) return;
  Check(ReadAll(held) == "kept\n", "opening keeps what is there");
  Check(LockedFileAppend(held, "more\n", 5) && ReadAll(held) == "kept\nmore\n", "appends");
  Check(LockedFileOpen(path.c_str(), &outcome) == nullptr && outcome == FileLock::kInUse,
        "a second open is told it is in use");
  Check(std::fopen(path.c_str(), "ab") == nullptr, "no other writer gets it");
  Check(!::DeleteFileA(path.c_str()), "nobody deletes it");
  Check(!::MoveFileA(path.c_str(), (path + ".moved").c_str()), "nobody renames it");
  std::FILE* reader = std::fopen(path.c_str(), "rb");
  Check(reader != nullptr, "a reader may open it");
  if (reader != nullptr) std::fclose(reader);
  Check(LockedFileEmpty(held) && LockedFileAppend(held, "anew\n", 5) && ReadAll(held) == "anew\n",
        "empties and starts anew");
  LockedFileClose(held);
  held = LockedFileOpen(path.c_str(), &outcome);
  Check(outcome == FileLock::kHeld, "free again once closed");
  LockedFileClose(held);
  Check(!FolderFiles(folder).empty(), "FolderFiles lists the temporary folder");
  ::DeleteFileA(path.c_str());
}

void SerialChecks(int port, int missing) {
  Group("serial device");
  const std::string name = "COM" + std::to_string(port);
  const std::string missingName = "COM" + std::to_string(missing);
  Check(SerialDevicePath(name.c_str()) == "\\\\.\\" + name, "the device path", "%s",
        SerialDevicePath(name.c_str()).c_str());
  SerialHandle none = 7;
  Check(SerialOpen(missingName.c_str(), 128000, &none) == kErrorFileNotFound && none == kNoSerial,
        "a missing port answers 2 and no handle");
  Check(SerialProbe(missingName.c_str()) == kErrorFileNotFound, "a missing port probes as 2");

  SerialHandle handle = kNoSerial;
  const std::int32_t opened = SerialOpen(name.c_str(), 128000, &handle);
  if (!Check(opened == 0 && handle != kNoSerial, "SerialOpen", "%d", opened)) return;
  const HANDLE native = reinterpret_cast<HANDLE>(handle);

  COMMTIMEOUTS timeouts{};
  Check(::GetCommTimeouts(native, &timeouts) != 0, "GetCommTimeouts");
  const DWORD values[] = {timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                          timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                          timeouts.WriteTotalTimeoutConstant};
  for (int i = 0; i < 5; ++i) {
    Check(values[i] == 10, "every time-out reads back as 10 ms", "time-out %d is %lu", i,
          values[i]);
  }

  // Nothing comes unasked: each read gives up after about 20 ms.
  for (int i = 0; i < 5; ++i) {
    std::uint8_t byte = 0;
    const double start = NowMs();
    const int got = SerialReadByte(handle, &byte);
    const double elapsed = NowMs() - start;
    Check(got == 0 && elapsed >= 19.0 && elapsed < 100.0,
          "an empty one-byte read takes about 20 ms", "read %d after %.1f ms", got, elapsed);
  }

  // `K`: active device 1, firmware 3.30, carriage return.
  Check(SerialWriteByte(handle, 'K') == 1, "a byte is written");
  std::string reply;
  for (int i = 0; i < 50 && reply.size() < 4; ++i) {
    std::uint8_t byte = 0;
    if (SerialReadByte(handle, &byte) == 1) reply.push_back(static_cast<char>(byte));
  }
  Check(reply == std::string("\x01\x30\x03\x0D", 4),
        "the controller's K reply is read byte by byte", "%zu bytes", reply.size());

  const bool wine = UnderWine();
  DCB line{};
  line.DCBlength = sizeof line;
  Check(::GetCommState(native, &line) != 0, "GetCommState");
  Check(line.ByteSize == 8 && line.Parity == NOPARITY && line.StopBits == ONESTOPBIT,
        "8 data bits, no parity, 1 stop bit");
  Check(!line.fOutxCtsFlow && !line.fOutxDsrFlow && !line.fOutX && !line.fInX, "no flow control");
  if (wine) {
    // Wine keeps no speed it has no termios constant for: on a pty it reads back 38400.
    Check(line.BaudRate == 38400, "Wine's answer: 128000 baud reads back as 38400", "%lu",
          line.BaudRate);
    // Wine reports the control lines' defaults on a pty, not what was set.
    Check(line.fDtrControl == DTR_CONTROL_ENABLE && line.fRtsControl == RTS_CONTROL_ENABLE,
          "Wine's answer: DTR and RTS read back as their defaults", "DTR %u, RTS %u",
          line.fDtrControl, line.fRtsControl);
  } else {
    Check(line.BaudRate == 128000, "128000 baud", "%lu", line.BaudRate);
    Check(line.fDtrControl == DTR_CONTROL_DISABLE && line.fRtsControl == RTS_CONTROL_DISABLE,
          "DTR and RTS off");
  }
  // Windows refuses a second open while the port is held (5); Wine opens it again.
  const std::int32_t second = SerialProbe(name.c_str());
  if (wine) {
    Check(second == 0, "Wine's answer: a second open of a held port succeeds", "%d", second);
  } else {
    Check(second == kErrorAccessDenied, "a second open of a held port answers 5", "%d", second);
  }
  SerialPurge(handle);
  SerialClose(handle);
  Check(SerialProbe(name.c_str()) == 0, "the port opens again once closed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: %s <port> <missing port>\n", argv[0]);
    return 2;
  }
  std::printf("running under %s\n", UnderWine() ? "Wine" : "Windows");
  ClockChecks();
  ProfileFolderChecks();
  MutexChecks();
  TimerChecks();
  LockedFileChecks();
  SerialChecks(std::atoi(argv[1]), std::atoi(argv[2]));
  return Finish("platform checks");
}
