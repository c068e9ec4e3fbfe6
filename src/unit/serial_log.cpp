// The serial log: the shared stream, the clock of its time stamps and the lines a unit writes.
#include "unit/serial_log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "platform/platform.h"
#include "unit/controller_unit.h"

namespace quaverton {

namespace {

// One lock for the stream and its share count, and the stream's one object. Both are made on
// first use, which is a unit's construction on MATLAB's thread, before any poller can write, and
// both go in Shutdown, once no unit holds a share. Plain pointers, never destroyed with the
// statics: units are released by the module's exit hook, which can run after the statics of this
// file would be gone. Should the mutex fail to be made, lines still go in whole through the C
// runtime's own stream lock.
std::atomic<platform::MutexHandle> logMutex{nullptr};
std::atomic<SerialLog*> logInstance{nullptr};

platform::MutexHandle LogMutex() {
  if (logMutex.load() == nullptr) {
    char name[64];
    std::snprintf(name, sizeof name, "QUAVERTON_LOG_MUTEX_%u",
                  static_cast<unsigned>(platform::ProcessId()));
    logMutex = platform::MutexCreate(name);
  }
  return logMutex.load();
}

// Longest line a unit writes: a reply line of a full reply buffer is 3 characters a byte.
constexpr std::size_t kLineCapacity = 64 + 3 * (Line::kReplyCapacity + 1);

// True when the log at `path` holds a frame or reply line near its start. A log of headers alone
// (units whose port would not open) is not worth keeping over the one before it: two mistyped
// port numbers would otherwise push the last real session's log out.
bool HoldsTraffic(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char head[4096];
  const std::size_t count = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  for (std::size_t i = 0; i < count; ++i) {
    if (head[i] == '#' && (i == 0 || head[i - 1] == '\n')) return true;
  }
  return false;
}

}  // namespace

double LogClock() { return platform::MonotonicSeconds(); }

// --- the shared stream ---------------------------------------------------------------------------

// Under the log's lock. \return the stream's object, or nullptr when none can be made.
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
  return folder + platform::PathSeparator() + kFileName;
}

std::string SerialLog::PreviousPath() {
  const std::string folder = platform::ProfileFolder();
  if (folder.empty()) return std::string();
  return folder + platform::PathSeparator() + kPreviousFileName;
}

SerialLog* SerialLog::Acquire() {
  platform::MutexLock lock(LogMutex());
  SerialLog* log = Instance();
  if (log == nullptr) return nullptr;
  if (log->shares_ == 0) {
    const std::string path = Path();
    if (path.empty()) return nullptr;
    // The last log becomes the previous one (rename does not replace a file everywhere). When
    // either step fails, the old log is emptied as before: the new session is what must be kept.
    if (HoldsTraffic(path)) {
      const std::string previous = PreviousPath();
      std::remove(previous.c_str());
      std::rename(path.c_str(), previous.c_str());
    }
    log->stream_ = std::fopen(path.c_str(), "w");
    if (log->stream_ == nullptr) return nullptr;
  }
  ++log->shares_;
  return log;
}

void SerialLog::Release(SerialLog* log) {
  if (log == nullptr) return;
  platform::MutexLock lock(LogMutex());
  if (log->shares_ <= 0) return;
  if (--log->shares_ == 0) {
    std::fclose(log->stream_);  // a failed close leaves nothing to do
    log->stream_ = nullptr;
  }
}

void SerialLog::Write(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return;
  platform::MutexLock lock(LogMutex());
  if (stream_ != nullptr) std::fwrite(text, 1, length, stream_);  // failures are ignored
}

void SerialLog::Flush() {
  platform::MutexLock lock(LogMutex());
  if (stream_ != nullptr) std::fflush(stream_);
}

// --- the unit's lines ----------------------------------------------------------------------------

void Line::OpenLog() {
  logStartTime_ = LogClock();
  const std::time_t now = std::time(nullptr);
  log_ = SerialLog::Acquire();
  logEnabled_.store(1);
  if (log_ == nullptr) {
    logEnabled_.store(0);
    return;
  }
  // ctime's text ends with its own newline, so an empty line follows the header. The header
  // reaches the file with the first flush.
  const char* when = std::ctime(&now);
  char line[128];
  const int length = std::snprintf(line, sizeof line, "Version: %s, Time: %s\n",
                                   SerialLog::kVersionText, when != nullptr ? when : "?\n");
  if (length > 0) log_->Write(line, std::min<std::size_t>(length, sizeof line - 1));
}

void Line::CloseLog() {
  logEnabled_.store(0);
  SerialLog::Release(log_);
  log_ = nullptr;
}

bool Line::Logging() const { return logEnabled_.load() != 0 && log_ != nullptr; }

namespace {

// "#<port>: <seconds> <arrow> " then "%02X " per byte, then a newline; built whole so that it
// goes into the shared stream in one piece.
std::size_t FormatBytesLine(char* line, std::int32_t portNumber, double seconds, char arrow,
                            const std::uint8_t* bytes, std::int32_t count) {
  int length = std::snprintf(line, kLineCapacity, "#%d: %.3f %c ", static_cast<int>(portNumber),
                             seconds, arrow);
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
  log_->Write(line, length);
}

void Line::LogReplyLine(const std::uint8_t* reply, std::int32_t count) {
  if (!Logging() || reply == nullptr || count < 0) return;
  char line[kLineCapacity];
  const std::size_t length = FormatBytesLine(line, portNumber_, lastIoTime_.load() - logStartTime_,
                                             '<', reply, count);
  log_->Write(line, length);
}

void Line::LogText(const char* text) {
  if (!Logging() || text == nullptr) return;
  log_->Write(text, std::char_traits<char>::length(text));
}

void Line::LogFlush() {
  if (Logging()) log_->Flush();
}

}  // namespace quaverton
