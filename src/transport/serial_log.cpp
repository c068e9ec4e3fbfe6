// The serial log: the shared, locked file, the previous logs, the clock of its time stamps and the
// lines a unit writes.
#include "transport/serial_log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "transport/line.h"
#include "numbers/decimal_text.h"

namespace quaverton {

namespace {

// One lock for the file and its share count, and the log's one object. Both are made on first
// use, which is a unit's construction on MATLAB's thread, before any poller can write, and both go
// in Shutdown, once no unit holds a share. Plain pointers, never destroyed with the statics: units
// are released by the module's exit hook, which can run after the statics of this file would be
// gone. Should the mutex fail to be made, each block still goes out in one write.
std::atomic<platform::MutexHandle> logMutex{nullptr};
std::atomic<SerialLog*> logInstance{nullptr};

platform::MutexHandle LogMutex() {
  // Unnamed: a name another program can guess would let it create and hold the mutex first,
  // and every log write would wait for it.
  if (logMutex.load() == nullptr) logMutex = platform::MutexCreate(nullptr);
  return logMutex.load();
}

// Where a process writes when the usual file is held: "Quaverton_SerialLog_<n>.txt", n from 2.
constexpr int kFirstOtherLog = 2;
constexpr int kLastOtherLog = 9;
// How long a new log waits for another process that is moving the previous logs along, measured
// on the clock: a count of 10 ms sleeps would last half as long again at Windows' 15.6 ms tick.
constexpr double kPreviousWaitS = 2.0;
constexpr int kPreviousPollMs = 10;
constexpr std::size_t kCopyChunk = 64 * 1024;

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + platform::PathSeparator() + name;
}

std::string OtherLogName(int n) {
  const std::string name = SerialLog::kFileName;
  return name.substr(0, name.size() - 4) + "_" + std::to_string(n) + ".txt";
}

// Finds a reply line ("#<port>: <time> < ...") in text fed to it piece by piece: some controller
// answered in that session.
class ReplyScan {
 public:
  /// \return true once a reply line has been seen, in this piece or an earlier one.
  bool Feed(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && !found_; ++i) {
      const char c = text[i];
      if (c == '\n') {
        state_ = 0;
        continue;
      }
      const bool digit = c >= '0' && c <= '9';
      switch (state_) {
        case 0: state_ = c == '#' ? 1 : 5; break;
        case 1: state_ = digit ? 1 : (c == ':' ? 2 : 5); break;
        case 2: state_ = c == ' ' ? 3 : 5; break;
        case 3: state_ = (digit || c == '.' || c == '-') ? 3 : (c == ' ' ? 4 : 5); break;
        case 4:
          found_ = c == '<';
          state_ = 5;
          break;
        default: break;
      }
    }
    return found_;
  }

 private:
  // 0 at a line's start, 1 digits of the port, 2 after ':', 3 the time, 4 after its blank,
  // 5 the rest of a line that is no reply line.
  int state_ = 0;
  bool found_ = false;
};

// True when the first `limit` bytes of the file hold a reply line. Read in pieces, so that a long
// log costs no memory.
bool HoldsReply(platform::LockedFileHandle file, long long limit) {
  ReplyScan scan;
  std::vector<char> chunk(kCopyChunk);
  for (long long offset = 0; offset < limit;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<long long>(limit - offset, kCopyChunk));
    const long long got = platform::LockedFileRead(file, offset, chunk.data(), wanted);
    if (got <= 0) return false;
    offset += got;
    if (scan.Feed(chunk.data(), static_cast<std::size_t>(got))) return true;
  }
  return false;
}

// "yyyy-mm-dd_hh-mm-ss" of the first header's ctime text ("Www Mmm dd hh:mm:ss yyyy"), or of
// `fallback` (local time) when the text has none.
std::string SessionStamp(const char* head, std::size_t length, std::time_t fallback) {
  static const char* const kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string text(head, length);
  const std::string marker = ", Time: ";
  const std::size_t at = text.find(marker);
  if (at != std::string::npos && text.compare(0, 9, "Version: ") == 0) {
    char month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    if (std::sscanf(text.c_str() + at + marker.size(), "%*3s %3s %d %d:%d:%d %d", month, &day,
                    &hour, &minute, &second, &year) == 6) {
      const char* found = std::strstr(kMonths, month);
      if (found != nullptr && std::strlen(month) == 3 && (found - kMonths) % 3 == 0 &&
          year >= 1970 && year <= 9999 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 &&
          minute >= 0 && minute < 60 && second >= 0 && second <= 60) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", year,
                      static_cast<int>((found - kMonths) / 3) + 1, day, hour, minute, second);
        return stamp;
      }
    }
  }
  char stamp[32] = "0000-00-00_00-00-00";
  if (const std::tm* local = std::localtime(&fallback)) {
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", local);
  }
  return stamp;
}

// Copies the first `limit` bytes of `from` (all of it, when it is shorter) to the end of `to`.
bool CopyLog(platform::LockedFileHandle from, platform::LockedFileHandle to, long long limit) {
  std::vector<char> chunk(kCopyChunk);
  for (long long offset = 0; offset < limit;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<long long>(limit - offset, kCopyChunk));
    const long long got = platform::LockedFileRead(from, offset, chunk.data(), wanted);
    if (got < 0) return false;
    if (got == 0) return true;
    offset += got;
    if (!platform::LockedFileAppend(to, chunk.data(), static_cast<std::size_t>(got))) return false;
  }
  return true;
}

constexpr long long kWhole = 0x7FFFFFFFFFFFFFFFll;

// The older previous logs in `folder`, oldest first (their names sort by time).
std::vector<std::string> OlderLogs(const std::string& folder) {
  const std::string prefix = SerialLog::kOlderPrefix;
  const std::string stampShape = "0000-00-00_00-00-00";
  std::vector<std::string> older;
  for (const std::string& name : platform::FolderFiles(folder.c_str())) {
    if (name.size() < prefix.size() + stampShape.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".txt") != 0) {
      continue;
    }
    bool shaped = true;
    for (std::size_t i = 0; i < stampShape.size() && shaped; ++i) {
      const char c = name[prefix.size() + i];
      shaped = stampShape[i] == '0' ? (c >= '0' && c <= '9') : c == stampShape[i];
    }
    if (shaped) older.push_back(name);
  }
  std::sort(older.begin(), older.end());
  return older;
}

// What became of the old content of a log that is to be kept.
enum class Keeping {
  kKept,     // it is the newest previous log now
  kNotKept,  // it could not be kept whole beside the log (the log goes on after it)
  kLink,     // the newest previous log is a link (or no file): nothing was written through it
};

// The older previous logs go, oldest first, until the previous logs take no more than
// kKeptBytes in all; the newest (`previous`, held) stays whatever its size. One that cannot be
// removed (open in an editor, read-only) no longer counts: a newer log never goes in its stead.
void PruneOlderLogs(platform::LockedFileHandle previous, const std::string& folder) {
  long long total = std::max(0ll, platform::LockedFileSize(previous));
  const std::vector<std::string> older = OlderLogs(folder);
  std::vector<long long> sizes;
  for (const std::string& name : older) {
    sizes.push_back(std::max(0ll, platform::PlainFileSize(InFolder(folder, name).c_str())));
    total += sizes.back();
  }
  for (std::size_t i = 0; i < older.size() && total > SerialLog::kKeptBytes; ++i) {
    platform::RemoveFile(InFolder(folder, older[i]).c_str());
    total -= sizes[i];
  }
}

// Makes the first `length` bytes of `log` the newest previous log: the previous one moves to its
// dated name first, and the oldest go while they take more than kKeptBytes. Another process
// starting a log at the same moment waits for the lock of the previous log. No file is written,
// emptied or removed through a link.
Keeping KeepAsPrevious(platform::LockedFileHandle log, long long length, const std::string& folder,
                       std::string* link) {
  const std::string previousPath = InFolder(folder, SerialLog::kPreviousFileName);
  platform::FileLock outcome = platform::FileLock::kFailed;
  platform::LockedFileHandle previous = nullptr;
  const double deadline = platform::MonotonicSeconds() + kPreviousWaitS;
  for (;;) {
    previous = platform::LockedFileOpen(previousPath.c_str(), &outcome);
    if (outcome != platform::FileLock::kInUse || platform::MonotonicSeconds() >= deadline) break;
    platform::SleepMs(kPreviousPollMs);
  }
  if (outcome == platform::FileLock::kNotAFile) {
    *link = previousPath;
    return Keeping::kLink;
  }
  if (previous == nullptr) return Keeping::kNotKept;

  bool kept = true;
  char head[256];
  const long long headLength = platform::LockedFileRead(previous, 0, head, sizeof head);
  if (headLength > 0) {
    const std::string stamp =
        SessionStamp(head, static_cast<std::size_t>(headLength), std::time(nullptr));
    // A name that is taken, by a file or by a link, is left alone: the next one is tried.
    std::string olderPath = InFolder(folder, SerialLog::kOlderPrefix + stamp + ".txt");
    for (int n = 2; platform::PathTaken(olderPath.c_str()) && n <= 9; ++n) {
      olderPath = InFolder(folder, SerialLog::kOlderPrefix + stamp + "_" + std::to_string(n) +
                                       ".txt");
    }
    platform::LockedFileHandle older =
        platform::PathTaken(olderPath.c_str())
            ? nullptr
            : platform::LockedFileOpen(olderPath.c_str(), &outcome);
    kept = older != nullptr && CopyLog(previous, older, kWhole);
    platform::LockedFileClose(older);
    if (!kept && older != nullptr) platform::RemoveFile(olderPath.c_str());
  }
  if (kept) kept = platform::LockedFileEmpty(previous) && CopyLog(log, previous, length);
  if (kept) PruneOlderLogs(previous, folder);
  platform::LockedFileClose(previous);
  return kept ? Keeping::kKept : Keeping::kNotKept;
}

}  // namespace

double LogClock() { return platform::MonotonicSeconds(); }

// --- the shared file -----------------------------------------------------------------------------

// Under the log's lock. \return the log's object, or nullptr when none can be made.
SerialLog* SerialLog::Instance() {
  if (logInstance.load() == nullptr) logInstance = new (std::nothrow) SerialLog();
  return logInstance.load();
}

// MATLAB thread, from the module's exit hook: after the last unit, nothing writes any more.
void SerialLog::Shutdown() {
  const platform::MutexHandle mutex = logMutex.load();
  {
    platform::MutexLock lock(mutex);
    SerialLog* log = logInstance.load();
    if (log != nullptr && log->shares_ > 0) return;  // a unit still holds it: keep both
    delete log;
    logInstance = nullptr;
  }
  logMutex = nullptr;
  platform::MutexClose(mutex);
}

std::string SerialLog::Path() {
  const std::string folder = platform::ProfileFolder();
  if (folder.empty()) return std::string();
  return InFolder(folder, kFileName);
}

std::string SerialLog::PreviousPath() {
  const std::string folder = platform::ProfileFolder();
  if (folder.empty()) return std::string();
  return InFolder(folder, kPreviousFileName);
}

std::string SerialLog::WrittenPath() {
  platform::MutexLock lock(LogMutex());
  const SerialLog* log = logInstance.load();
  return log != nullptr && log->shares_ > 0 ? log->path_ : std::string();
}

bool SerialLog::Elsewhere() {
  platform::MutexLock lock(LogMutex());
  const SerialLog* log = logInstance.load();
  return log != nullptr && log->shares_ > 0 && log->elsewhere_;
}

SerialLog* SerialLog::Acquire() {
  platform::MutexLock lock(LogMutex());
  SerialLog* log = Instance();
  if (log == nullptr) return nullptr;
  if (log->shares_ == 0 && !log->Open()) return nullptr;
  ++log->shares_;
  return log;
}

// Under the log's lock, with no share held. On failure, notes why for LastRefusal.
bool SerialLog::Open() {
  refusedPath_.clear();
  const std::string folder = platform::ProfileFolder();
  if (folder.empty()) {
    refusal_ = Refusal::kNoFolder;
    return false;
  }
  // The usual file, or the first of the others that no process holds.
  platform::LockedFileHandle file = nullptr;
  std::string path;
  for (int n = kFirstOtherLog - 1; n <= kLastOtherLog && file == nullptr; ++n) {
    path = InFolder(folder, n < kFirstOtherLog ? std::string(kFileName) : OtherLogName(n));
    platform::FileLock outcome = platform::FileLock::kFailed;
    file = platform::LockedFileOpen(path.c_str(), &outcome);
    if (outcome == platform::FileLock::kFailed || outcome == platform::FileLock::kNotAFile) {
      // No such folder, no rights; or a link someone put in the log's place, which is never
      // written through: this session logs nowhere rather than into whatever it leads to.
      refusal_ = outcome == platform::FileLock::kNotAFile ? Refusal::kLink : Refusal::kCannotOpen;
      refusedPath_ = path;
      return false;
    }
    elsewhere_ = n >= kFirstOtherLog;
  }
  if (file == nullptr) {
    refusal_ = Refusal::kAllHeld;
    refusedPath_ = path;
    return false;
  }
  // The old content stays until this session's first reply (Write): a session that talks to no
  // controller empties no log and pushes no previous log out. A link in the previous log's place
  // refuses the session now, as the log's own would, rather than once the content is to be kept.
  long long length = platform::LockedFileSize(file);
  if (length < 0) length = 0;
  if (length > 0 && HoldsReply(file, length)) {
    const std::string previousPath = InFolder(folder, kPreviousFileName);
    if (platform::PathTaken(previousPath.c_str()) &&
        platform::PlainFileSize(previousPath.c_str()) < 0) {
      platform::LockedFileClose(file);  // untouched, as the previous log's link
      refusal_ = Refusal::kLink;
      refusedPath_ = previousPath;
      return false;
    }
  }
  // The new session starts on a line of its own, also after a last line cut short.
  char last = '\n';
  if (length > 0 && platform::LockedFileRead(file, length - 1, &last, 1) == 1 && last != '\n' &&
      platform::LockedFileAppend(file, "\n", 1)) {
    ++length;
  }
  file_ = file;
  path_ = path;
  folder_ = folder;
  sessionStart_ = length;
  refusal_ = Refusal::kNone;
  return true;
}

// Under the log's lock, at the first reply of the session. The old content is kept as the newest
// previous log when a controller answered in it, and dropped otherwise; then the file holds this
// session's lines alone. Where the old content cannot be kept whole, or this session's lines
// cannot be put back, the session goes on after the old content instead.
void SerialLog::Settle() {
  const long long start = sessionStart_;
  sessionStart_ = 0;
  const long long end = platform::LockedFileSize(file_);
  if (start <= 0 || end < start || end - start > kMostCarried) return;
  std::string refused;
  if (HoldsReply(file_, start) &&
      KeepAsPrevious(file_, start, folder_, &refused) != Keeping::kKept) {
    return;
  }
  std::vector<char> own(static_cast<std::size_t>(end - start));
  for (std::size_t done = 0; done < own.size();) {
    const long long got = platform::LockedFileRead(file_, start + static_cast<long long>(done),
                                                   own.data() + done, own.size() - done);
    if (got <= 0) return;
    done += static_cast<std::size_t>(got);
  }
  if (platform::LockedFileEmpty(file_)) platform::LockedFileAppend(file_, own.data(), own.size());
}

SerialLog::Refusal SerialLog::LastRefusal(std::string* path) {
  platform::MutexLock lock(LogMutex());
  const SerialLog* log = logInstance.load();
  if (path != nullptr) *path = log != nullptr ? log->refusedPath_ : std::string();
  return log != nullptr ? log->refusal_ : Refusal::kCannotOpen;
}

void SerialLog::Release(SerialLog* log) {
  if (log == nullptr) return;
  platform::MutexLock lock(LogMutex());
  if (log->shares_ <= 0) return;
  if (--log->shares_ == 0) {
    platform::LockedFileClose(log->file_);
    log->file_ = nullptr;
    log->elsewhere_ = false;
    log->sessionStart_ = 0;
  }
}

void SerialLog::Write(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return;
  platform::MutexLock lock(LogMutex());
  if (file_ == nullptr) return;
  if (sessionStart_ > 0 && ReplyScan().Feed(text, length)) {
    try {
      Settle();
    } catch (...) {  // out of memory for a piece: the session goes on after the old content
      sessionStart_ = 0;
    }
  }
  platform::LockedFileAppend(file_, text, length);  // failures are ignored
}

// --- the unit's lines ----------------------------------------------------------------------------

namespace {

// Longest line a unit writes: a reply line of a full reply buffer is 3 characters a byte.
constexpr std::size_t kLineCapacity = 64 + 3 * (Line::kReplyCapacity + 1);

// The lines of the transaction the calling thread runs, handed to the log whole by LogFlush. A
// transaction runs on one thread from its first frame to its move's target line, so a block per
// thread is a block per transaction. Plain data: a thread_local with a destructor would keep
// the module from unloading.
struct Block {
  char text[4 * kLineCapacity + 1024];
  std::size_t length;
  const Line* unit;  // whose lines these are
};
thread_local Block block;

void WriteBlock() {
  if (block.length > 0 && block.unit != nullptr && block.unit->LogStream() != nullptr) {
    block.unit->LogStream()->Write(block.text, block.length);
  }
  block.length = 0;
  block.unit = nullptr;
}

void AddToBlock(const Line* unit, const char* text, std::size_t length) {
  if (block.unit != unit || block.length + length > sizeof block.text) WriteBlock();
  block.unit = unit;
  if (length > sizeof block.text) {
    unit->LogStream()->Write(text, length);
    return;
  }
  std::memcpy(block.text + block.length, text, length);
  block.length += length;
}

}  // namespace

void Line::OpenLog() {
  logStartTime_ = LogClock();
  const std::time_t now = std::time(nullptr);
  log_ = SerialLog::Acquire();
  logEnabled_.store(true);
  if (log_ == nullptr) {
    logEnabled_.store(false);
    return;
  }
  // ctime's text ends with its own newline, so an empty line follows the header.
  const char* when = std::ctime(&now);
  char line[128];
  const int length = std::snprintf(line, sizeof line, "Version: %s, Time: %s\n",
                                   SerialLog::kVersionText, when != nullptr ? when : "?\n");
  if (length > 0) log_->Write(line, std::min<std::size_t>(length, sizeof line - 1));
}

void Line::CloseLog() {
  if (block.unit == this) WriteBlock();
  // The unit's last line, once it has sent anything: "$ COM3 closed at 25.113 s".
  if (Logging() && lastFrameAt_.load() >= 0.0) {
    char time[48];
    WriteFixed(time, sizeof time, LogClock() - logStartTime_, 3);
    char line[96];
    const int length = std::snprintf(line, sizeof line, "$ COM%d closed at %s s\n",
                                     static_cast<int>(portNumber_), time);
    if (length > 0) log_->Write(line, std::min<std::size_t>(length, sizeof line - 1));
  }
  logEnabled_.store(false);
  SerialLog::Release(log_);
  log_ = nullptr;
}

bool Line::Logging() const { return logEnabled_.load() && log_ != nullptr; }

namespace {

// "#<port>: <seconds> <arrow> " then "%02X " per byte, then a newline.
std::size_t FormatBytesLine(char* line, std::int32_t portNumber, double seconds, char arrow,
                            const std::uint8_t* bytes, std::int32_t count) {
  char time[48];
  WriteFixed(time, sizeof time, seconds, 3);
  int length = std::snprintf(line, kLineCapacity, "#%d: %s %c ", static_cast<int>(portNumber),
                             time, arrow);
  if (length < 0) return 0;
  std::size_t used = std::min<std::size_t>(length, kLineCapacity - 1);
  static const char kHex[] = "0123456789ABCDEF";
  for (std::int32_t i = 0; i < count && used + 4 <= kLineCapacity; ++i) {
    line[used++] = kHex[bytes[i] >> 4];
    line[used++] = kHex[bytes[i] & 0x0F];
    line[used++] = ' ';
  }
  line[used++] = '\n';
  return used;
}

}  // namespace

void Line::LogFrameLine(const std::uint8_t* frame, std::int32_t count) {
  if (!Logging() || frame == nullptr || count < 0) return;
  char line[kLineCapacity];
  const std::size_t length = FormatBytesLine(line, portNumber_, lastIoTime_.load() - logStartTime_,
                                             '>', frame, count);
  AddToBlock(this, line, length);
}

void Line::LogBytesLineAt(double at, char arrow, const std::uint8_t* bytes, std::int32_t count) {
  if (!Logging() || bytes == nullptr || count < 0) return;
  char line[kLineCapacity];
  const std::size_t length =
      FormatBytesLine(line, portNumber_, at - logStartTime_, arrow, bytes, count);
  AddToBlock(this, line, length);
}

void Line::LogReplyLine(const std::uint8_t* reply, std::int32_t count) {
  if (!Logging() || reply == nullptr || count < 0) return;
  char line[kLineCapacity];
  const std::size_t length = FormatBytesLine(line, portNumber_, lastIoTime_.load() - logStartTime_,
                                             '<', reply, count);
  AddToBlock(this, line, length);
}

void Line::LogLateReplyLine(const std::uint8_t* bytes, std::int32_t total) {
  if (!Logging() || bytes == nullptr || total <= 0) return;
  const std::int32_t shown = std::min<std::int32_t>(total, kReplyCapacity);
  char line[kLineCapacity + 96];
  std::size_t length = FormatBytesLine(line, portNumber_, lastIoTime_.load() - logStartTime_,
                                       '<', bytes, shown);
  if (length == 0) return;
  --length;  // the newline goes after the note
  const double frameAt = lastFrameAt_.load();
  char more[48] = "";
  if (shown < total) std::snprintf(more, sizeof more, "; %d bytes in all", static_cast<int>(total));
  const int note =
      frameAt < 0.0
          ? std::snprintf(line + length, sizeof line - length, "(late, before any frame%s)\n", more)
          : std::snprintf(line + length, sizeof line - length, "(late, for the frame at %.3f%s)\n",
                          frameAt, more);
  if (note <= 0) return;
  length += std::min<std::size_t>(static_cast<std::size_t>(note), sizeof line - length - 1);
  AddToBlock(this, line, length);
}

void Line::LogText(const char* text) {
  if (!Logging() || text == nullptr) return;
  AddToBlock(this, text, std::char_traits<char>::length(text));
}

void Line::LogFlush() {
  if (block.unit == this) WriteBlock();
}

}  // namespace quaverton
