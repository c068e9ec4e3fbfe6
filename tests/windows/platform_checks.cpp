// The Win32 half of the platform layer, checked where the POSIX half has its own tests: clock,
// profile folder (and the log in one named outside the code page), named recursive mutexes,
// locked log files, the serial line's settings, and the serial device on a simulator's pty.
//
// usage: quaverton_platform_checks.exe <port> <missing port>
//        with quaverton-sim on <port>; the simulator answers `K` and never sends unasked.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "platform/platform.h"
#include "platform/win32/serial_line_win32.h"
#include "transport/serial_log.h"

using namespace quaverton::platform;
using quaverton::SerialLog;
namespace win32 = quaverton::platform::win32;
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

std::wstring Wide(const std::string& utf8) {
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 1u, L'\0');
  if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], length);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr,
                                           nullptr);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 1u, '\0');
  if (length > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], length, nullptr, nullptr);
  }
  text.resize(text.size() - 1);
  return text;
}

// A file's whole text, read through the wide-character call (empty when it cannot be opened).
std::string WideFileText(const std::wstring& path) {
  std::string text;
  std::FILE* file = ::_wfopen(path.c_str(), L"rb");
  if (file == nullptr) return text;
  char chunk[512];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return text;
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
                        {"D:\\profiles\\with space", "D:\\profiles\\with space"}};
  for (const Case& c : cases) {
    ::SetEnvironmentVariableA("USERPROFILE", c.value);
    const std::string folder = ProfileFolder();
    Check(folder == c.expected, "ProfileFolder", "USERPROFILE %s gives '%s'", c.value,
          folder.c_str());
  }
  // Unset or empty: the user's profile folder as the system knows it, a folder that is there.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ::SetEnvironmentVariableA("USERPROFILE", value);
    const std::string folder = ProfileFolder();
    const DWORD attributes = ::GetFileAttributesW(Wide(folder).c_str());
    Check(!folder.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
              (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
          "ProfileFolder falls back to the system's profile folder", "USERPROFILE %s gives '%s'",
          value == nullptr ? "unset" : "empty", folder.c_str());
  }
  ::SetEnvironmentVariableA("USERPROFILE", had ? saved : nullptr);
  Check(std::string(PathSeparator()) == "\\", "the path separator is a backslash");
}

// One session of the log as a unit writes it: the open, a controller's reply, a marker line.
void LogSession(const std::string& marker) {
  SerialLog* log = SerialLog::Acquire();
  if (!Check(log != nullptr, "the log opens", "for %s", marker.c_str())) return;
  const std::string lines = "#3: 0.100 < 0D \n" + marker + "\n";
  log->Write(lines.c_str(), lines.size());
  SerialLog::Release(log);
}

// User names outside any one code page (on a Western system the ANSI calls turn the first into
// "Lukasz" and the second into "??"): the log and its previous log stay in the user's folder.
void ProfileNameChecks() {
  Group("profile folders named outside the code page");
  wchar_t temp[MAX_PATH];
  const DWORD length = ::GetTempPathW(MAX_PATH, temp);
  if (!Check(length > 0 && length < MAX_PATH, "a temporary folder")) return;
  wchar_t saved[MAX_PATH] = {};
  const bool had = ::GetEnvironmentVariableW(L"USERPROFILE", saved, MAX_PATH) > 0;
  for (const wchar_t* name : {L"\u0141ukasz", L"\u674E\u96F7"}) {
    const std::wstring folder = std::wstring(temp) + L"quaverton-" + name;
    const std::string shown = Utf8(folder);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"USERPROFILE", folder.c_str());
    Check(ProfileFolder() == shown, "ProfileFolder gives the folder as it is", "'%s', not '%s'",
          ProfileFolder().c_str(), shown.c_str());
    LogSession("the first session");
    LogSession("the second session");
    const std::string log = WideFileText(folder + L"\\" + Wide(SerialLog::kFileName));
    const std::string previous =
        WideFileText(folder + L"\\" + Wide(SerialLog::kPreviousFileName));
    Check(log.find("\nthe second session\n") != std::string::npos, "the log is in the folder",
          "%s: '%s'", shown.c_str(), log.c_str());
    Check(previous.find("\nthe first session\n") != std::string::npos,
          "the previous log is beside it", "%s: '%s'", shown.c_str(), previous.c_str());
    const std::vector<std::string> files = FolderFiles(shown.c_str());
    Check(files.size() == 2, "FolderFiles lists both by name", "%s: %zu files", shown.c_str(),
          files.size());
    for (const std::string& file : files) ::DeleteFileW((folder + L"\\" + Wide(file)).c_str());
    Check(::RemoveDirectoryW(folder.c_str()) != 0, "nothing else was left in the folder", "%s",
          shown.c_str());
  }
  ::SetEnvironmentVariableW(L"USERPROFILE", had ? saved : nullptr);
}

// A symbolic link in the log's place is opened as itself and refused, so that what it leads to
// is never written. Making one needs a right that not every account has (and a Wine that knows
// reparse points); without it the check says so and proves nothing.
void LinkChecks() {
  Group("a link in a locked file's place");
  wchar_t temp[MAX_PATH];
  const DWORD length = ::GetTempPathW(MAX_PATH, temp);
  if (!Check(length > 0 && length < MAX_PATH, "a temporary folder")) return;
  const std::wstring target = std::wstring(temp) + L"quaverton-link-target.txt";
  const std::wstring link = std::wstring(temp) + L"quaverton-link.txt";
  ::DeleteFileW(link.c_str());
  std::FILE* file = ::_wfopen(target.c_str(), L"wb");
  if (!Check(file != nullptr, "a file for the link to lead to")) return;
  std::fputs("precious\n", file);
  std::fclose(file);
  // Wine answers success and makes nothing: only a link that is there as a reparse point counts.
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged)) {
    ::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0);
  }
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::printf("no symbolic link can be made here: not checked\n");
    ::DeleteFileW(link.c_str());
    ::DeleteFileW(target.c_str());
    return;
  }
  FileLock outcome = FileLock::kHeld;
  LockedFileHandle held = LockedFileOpen(Utf8(link).c_str(), &outcome);
  Check(held == nullptr && outcome == FileLock::kNotAFile, "the link is refused", "outcome %d",
        static_cast<int>(outcome));
  LockedFileClose(held);
  Check(WideFileText(target) == "precious\n", "what it leads to is untouched");
  Check(RemoveFile(Utf8(link).c_str()) && WideFileText(target) == "precious\n",
        "removing the link leaves what it leads to");
  ::DeleteFileW(link.c_str());
  ::DeleteFileW(target.c_str());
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
  Check(LockedFileSize(held) == 10 && PlainFileSize(path.c_str()) == 10, "its size, by handle and by name");
  Check(PlainFileSize(folder) == -1, "a folder has no file size");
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

// The block the open hands to SetCommState, whatever the driver kept from the program before:
// every flag set and every character 0xFF, or everything clear.
void LineSettingsChecks() {
  Group("line settings");
  for (const int fill : {0x00, 0xFF}) {
    DCB reported;
    std::memset(&reported, fill, sizeof reported);
    reported.DCBlength = sizeof reported;
    const DCB line = win32::LineSettings(reported, 128000);
    struct Field {
      const char* name;
      unsigned long got;
      unsigned long wanted;
    };
    const Field fields[] = {
        {"DCBlength", line.DCBlength, sizeof(DCB)},
        {"BaudRate", line.BaudRate, 128000},
        {"ByteSize", line.ByteSize, 8},
        {"Parity", line.Parity, NOPARITY},
        {"StopBits", line.StopBits, ONESTOPBIT},
        {"fBinary", line.fBinary, 1},
        {"fParity", line.fParity, 0},
        {"fOutxCtsFlow", line.fOutxCtsFlow, 0},
        {"fOutxDsrFlow", line.fOutxDsrFlow, 0},
        {"fDtrControl", line.fDtrControl, DTR_CONTROL_DISABLE},
        {"fDsrSensitivity", line.fDsrSensitivity, 0},
        {"fTXContinueOnXoff", line.fTXContinueOnXoff, 1},
        {"fOutX", line.fOutX, 0},
        {"fInX", line.fInX, 0},
        {"fErrorChar", line.fErrorChar, 0},
        {"fNull", line.fNull, 0},
        {"fRtsControl", line.fRtsControl, RTS_CONTROL_DISABLE},
        {"fAbortOnError", line.fAbortOnError, 0},
        // Unused with the flags above: as the driver reported them.
        {"XonLim", line.XonLim, reported.XonLim},
        {"XoffLim", line.XoffLim, reported.XoffLim},
        {"XonChar", static_cast<unsigned char>(line.XonChar),
         static_cast<unsigned char>(reported.XonChar)},
        {"XoffChar", static_cast<unsigned char>(line.XoffChar),
         static_cast<unsigned char>(reported.XoffChar)},
        {"ErrorChar", static_cast<unsigned char>(line.ErrorChar),
         static_cast<unsigned char>(reported.ErrorChar)},
        {"EofChar", static_cast<unsigned char>(line.EofChar),
         static_cast<unsigned char>(reported.EofChar)},
        {"EvtChar", static_cast<unsigned char>(line.EvtChar),
         static_cast<unsigned char>(reported.EvtChar)},
    };
    for (const Field& f : fields) {
      Check(f.got == f.wanted, "a field of the line's block", "%s is %lu, not %lu (reported 0x%02X)",
            f.name, f.got, f.wanted, fill);
    }
  }
  // The retry for drivers that report XON equal to XOFF changes those two and nothing else.
  DCB equal;
  std::memset(&equal, 0xFF, sizeof equal);
  equal.DCBlength = sizeof equal;
  equal.XonChar = equal.XoffChar = 0;
  DCB retried = win32::WithStandardFlowCharacters(equal);
  Check(retried.XonChar == 0x11 && retried.XoffChar == 0x13, "the retry's XON and XOFF",
        "0x%02X and 0x%02X", static_cast<unsigned char>(retried.XonChar),
        static_cast<unsigned char>(retried.XoffChar));
  retried.XonChar = retried.XoffChar = 0;
  Check(std::memcmp(&retried, &equal, sizeof equal) == 0, "the retry changes no other field");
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
  Check(SerialPresent(handle), "an open port answers that it is there");
  Check(!SerialPresent(kNoSerial), "no handle is no port");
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
  ProfileNameChecks();
  MutexChecks();
  TimerChecks();
  LockedFileChecks();
  LinkChecks();
  LineSettingsChecks();
  SerialChecks(std::atoi(argv[1]), std::atoi(argv[2]));
  return Finish("platform checks");
}
