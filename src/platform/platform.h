// Operating-system services of the module: serial device, named mutex, thread, time, profile
// folder, locked log files.
//
// This header is the only way the rest of the module reaches the operating system. The Win32
// half (win32/) and the POSIX half (posix/) implement it; the build picks one. Nothing outside
// src/platform includes windows.h or a POSIX header.
//
// Paths and folder names are UTF-8 text on every OS: the Win32 half hands them to the
// wide-character calls, so that a profile folder named outside the code page (C:\Users\Łukasz)
// is reached as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quaverton::platform {

// ---------------------------------------------------------------------------------------------
// Error codes. Ports report the codes the rest of the module knows from Windows, on every OS.
constexpr std::int32_t kErrorFileNotFound = 2;    // the port does not exist
constexpr std::int32_t kErrorAccessDenied = 5;    // another handle (ours or another program's) holds it
constexpr std::int32_t kErrorGenFailure = 31;     // POSIX: any other failure of an open or set-up call

// ---------------------------------------------------------------------------------------------
// Serial device. An opaque handle to one open port; kNoSerial is "none".
using SerialHandle = std::intptr_t;
constexpr SerialHandle kNoSerial = -1;

/// \brief Opens port `portName` ("COM3") for exclusive reading and writing and sets up the line:
///        `baud` bits per second, 8 data bits, no parity, 1 stop bit, no flow control, DTR and RTS
///        off, a one-byte read returning after at most about 20 ms, both queues purged.
/// \param[out] handle  the new handle; set also when a set-up step after the open failed (the
///                     handle then stays open and the caller closes it), kNoSerial when the open
///                     itself failed.
/// \return 0, or the error code of the first step that failed (a line set-up the driver refuses
///         included: the port is never left at another speed or with other settings).
std::int32_t SerialOpen(const char* portName, std::uint32_t baud, SerialHandle* handle);

/// Why the last SerialOpen or SerialProbe on this thread failed, finer than its error code (5
/// stands for a port that another handle holds and, on POSIX, also for one the user may not open;
/// 2 for no such port and, on POSIX, for a stale link of the port folder: one whose device is
/// gone, kStaleLink, or one that leads to a pty made after it, which took the number of the pty
/// it was made for, kStalePty).
enum class OpenFailure { kNone, kNoSuchPort, kInUse, kNotPermitted, kStaleLink, kStalePty, kOther };
OpenFailure LastOpenFailure();

/// \brief Opens `portName` as SerialOpen does and closes it again at once.
/// \return 0 when the port could be opened, else the error code (2: no such port, 5: held).
std::int32_t SerialProbe(const char* portName);

/// \brief Reads at most one byte, waiting at most about 20 ms for it.
/// \return 1 (a byte is in *byte), 0 (nothing came), -1 (the call failed; see LastErrorCode).
///         On Windows a failed read is tried again once the port's error state is cleared, and
///         after a run of empty reads the port is asked whether it is still there (-1 if not).
int SerialReadByte(SerialHandle handle, std::uint8_t* byte);

/// \brief Writes one byte.
/// \return 1 (written), 0 (not written within the write time-out), -1 (the call failed).
int SerialWriteByte(SerialHandle handle, std::uint8_t byte);

/// \brief Clears the transmit and receive queues.
void SerialPurge(SerialHandle handle);

/// \brief Whether the port behind the handle is still there, as far as the system can tell
///        without a byte read or written: false for an adapter pulled out, a pty whose other end
///        has closed, or kNoSerial. A cable pulled between the adapter and the controller does
///        not show here (only a frame that goes unanswered tells that).
bool SerialPresent(SerialHandle handle);

/// \brief Closes the handle (no-op for kNoSerial).
void SerialClose(SerialHandle handle);

/// \brief Error code of the last failed call on this thread, in the codes above where one fits.
std::int32_t LastErrorCode();

/// \brief The numbers n of the ports COMn the system names, ascending, each once: on Windows
///        the serial ports in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM and the COM names among the DOS
///        devices, so that a scan opens only ports that exist.
/// \return false when the system keeps no such list (POSIX: the port folder is looked up name by
///         name), or it cannot be read; then every name is to be probed.
bool ListedSerialPorts(std::vector<std::int32_t>* numbers);

/// \brief Resolves a port name to the path that is opened ("\\.\COM3" on Windows; on POSIX the
///        entry COM3 in the port folder). Exposed for diagnostics and tests.
std::string SerialDevicePath(const char* portName);

/// \brief Where port names are looked up, for the texts that tell a user where the module
///        looked. \return false on Windows, which names its ports itself; on POSIX true, with
///        the port folder ($QUAVERTON_PORT_DIR, else $HOME/.quaverton/ports; empty when neither
///        is set) in *folder.
bool SerialPortFolder(std::string* folder);
/// \brief What the port folder's entry for `portName` is a link to, as the link says it;
///        empty when it is no link, or on Windows.
std::string SerialLinkTarget(const char* portName);

// ---------------------------------------------------------------------------------------------
// Mutex with the semantics of a Windows mutex: owned by one thread at a time, a thread that owns
// it may wait on it again (it then releases it as often). Waits have no time limit.
struct MutexObject;
using MutexHandle = MutexObject*;

/// \brief Creates a mutex, not owned. `name` names the kernel object on Windows (nullptr: an
///        unnamed one, which no other program can open); elsewhere it is kept for diagnostics
///        only. Returns nullptr when it cannot be created.
MutexHandle MutexCreate(const char* name);
/// \brief Waits without time limit until the calling thread owns the mutex.
/// \return true when it owns it now; false when the wait failed (the handle is no mutex any
///         more): the caller owns nothing and must not release it.
bool MutexWait(MutexHandle mutex);
/// \brief Takes the mutex only if no other thread owns it (the owner may take it again).
/// \return true when the calling thread now owns it (release it as after a wait).
bool MutexTryWait(MutexHandle mutex);
/// \brief Releases one ownership of the calling thread.
void MutexRelease(MutexHandle mutex);
/// \brief Closes the handle. The mutex must not be owned.
void MutexClose(MutexHandle mutex);

/// Scoped ownership of a platform mutex. A null handle is skipped (nothing to own).
class MutexLock {
 public:
  explicit MutexLock(MutexHandle mutex) : mutex_(mutex) {
    if (mutex_ != nullptr && !MutexWait(mutex_)) mutex_ = nullptr;  // nothing owned to release
  }
  ~MutexLock() {
    if (mutex_ != nullptr) MutexRelease(mutex_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  MutexHandle mutex_;
};

// ---------------------------------------------------------------------------------------------
// Wake-up signal: one thread waits for it with a time limit, another raises it to end that wait
// early. A raise that finds no waiter is kept for the next wait (which then returns at once), and
// a wait that returns because of a raise takes it.
struct SignalObject;
using SignalHandle = SignalObject*;

/// \brief Creates a signal, not raised. Returns nullptr when it cannot be created.
SignalHandle SignalCreate();
/// \brief Raises the signal (no-op for nullptr).
void SignalRaise(SignalHandle signal);
/// \brief Waits until the signal is raised or about `ms` milliseconds have passed.
/// \return true when it was raised (and is taken), false when the time ran out.
bool SignalWait(SignalHandle signal, std::int32_t ms);
/// \brief Closes the handle. No thread may be waiting for it.
void SignalClose(SignalHandle signal);

// ---------------------------------------------------------------------------------------------
// Threads.
struct ThreadObject;
using ThreadHandle = ThreadObject*;
using ThreadEntry = unsigned (*)(void* argument);

/// \brief Starts a thread at once running entry(argument).
/// \param[out] threadId  its identifier (0 when it did not start).
/// \return the handle, or nullptr when it could not be started.
ThreadHandle ThreadStart(ThreadEntry entry, void* argument, std::uint32_t* threadId);
/// \brief Waits without time limit for the thread to end, then releases the handle.
void ThreadJoin(ThreadHandle thread);
/// \brief A number for the calling thread, never 0, unique among the threads alive now.
std::uint64_t CurrentThreadToken();

// ---------------------------------------------------------------------------------------------
// Time and process.

/// \brief Suspends the calling thread for at least about `ms` milliseconds (0 or less: yields).
///        Windows rounds a sleep up to its timer tick, 15.6 ms by default: a wait with a limit
///        measures MonotonicSeconds against a deadline instead of counting sleeps.
void SleepMs(std::int32_t ms);
/// \brief Wall-clock seconds from a monotonic clock since the process (the module) started.
double MonotonicSeconds();
/// \brief Holds the system timer at 1 ms while any hold is taken, so that SleepMs(10) lasts 10
///        ms and not a whole tick of the system's default timer: on Windows the first hold calls
///        timeBeginPeriod(1) and the last release timeEndPeriod(1) (15.6 ms ticks otherwise);
///        elsewhere sleeps are fine already and the holds are only counted. A release without a
///        hold does nothing. MATLAB's thread (a unit's line opens and closes).
void FineTimerHold();
void FineTimerRelease();
/// \brief The holds taken now.
int FineTimerHolds();
/// \brief The current process number.
std::uint32_t ProcessId();
/// \brief The user's profile folder: %USERPROFILE% on Windows, else the system's profile folder
///        of the user; $USERPROFILE when set, else $HOME, elsewhere. Empty when none is known.
std::string ProfileFolder();
/// \brief The folder separator of this OS, for building paths ("\\" or "/").
const char* PathSeparator();

// ---------------------------------------------------------------------------------------------
// Locked files: a file that one open of one process holds for writing. While it is held, every
// other LockedFileOpen of it (from any process, and from another open in this one) answers
// kInUse. On Windows the file can meanwhile be read but not written, renamed or deleted by
// anyone else (share mode); on POSIX the lock binds only programs that ask for it (flock).
//
// A locked file is a plain file at its own path: a symbolic link (on Windows any reparse point)
// is never followed, so that nobody who can write the folder can point the log at another file.
struct LockedFileObject;
using LockedFileHandle = LockedFileObject*;
enum class FileLock {
  kHeld,      // opened and locked
  kInUse,     // another open holds it
  kFailed,    // it cannot be opened or created (no such folder, no rights)
  kNotAFile,  // the path is a link, a folder or a device: it was neither followed nor opened
};

/// \brief Opens `path` for reading and appending, creating it when missing and never emptying
///        it, and takes its lock without waiting.
/// \param[out] outcome  kHeld with a handle; else nullptr and why (the other values).
LockedFileHandle LockedFileOpen(const char* path, FileLock* outcome);
/// \brief Reads up to `count` bytes from `offset`. \return the count read (0 at the end), -1 on
///        failure.
long long LockedFileRead(LockedFileHandle file, long long offset, void* buffer, std::size_t count);
/// \brief Appends all `count` bytes at the end of the file. \return true when all were written.
bool LockedFileAppend(LockedFileHandle file, const void* data, std::size_t count);
/// \brief Cuts the file to nothing. \return true on success.
bool LockedFileEmpty(LockedFileHandle file);
/// \brief The file's size in bytes, -1 on failure.
long long LockedFileSize(LockedFileHandle file);
/// \brief Releases the lock and closes the file (nullptr is ignored).
void LockedFileClose(LockedFileHandle file);

/// \brief The names of the plain files in `folder` (no folders, links, "." or ".."); empty
///        when it cannot be read.
std::vector<std::string> FolderFiles(const char* folder);
/// \brief True when something of that name is there, whatever it is (a file, a folder, a link,
///        also one that leads nowhere); a link is not followed.
bool PathTaken(const char* path);
/// \brief The size in bytes of the plain file at `path`; -1 when nothing is there or it is no
///        plain file (a link, also to a file, is not followed: -1).
long long PlainFileSize(const char* path);
/// \brief Removes the file at `path`; a link is removed itself, never what it leads to.
/// \return true when it is gone.
bool RemoveFile(const char* path);

}  // namespace quaverton::platform
