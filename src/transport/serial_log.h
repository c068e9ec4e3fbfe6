// The process's one serial log, shared by every open unit.
//
// All units of a process write into one file, "Quaverton_SerialLog.txt" in the user's profile
// folder. The file is opened once per process, by the first unit, and the process holds a lock
// on it while any unit does; later units take a share and write their header into the same file,
// and the lock goes when the last share is given back. A process that finds the file held by
// another (a second MATLAB or Octave) writes its own log beside it, "Quaverton_SerialLog_2.txt"
// and so on, and says where (GetLastStatus after the open). No process ever renames, empties or
// deletes a log that another holds.
//
// A new session writes after the old content of its file (the usual one or one beside it alike)
// until a controller first answers in it: a session that talks to no controller empties no log.
// At that first reply the old content is kept as the newest previous log, kPreviousFileName, if
// it holds a reply of a controller (a log of opens that found none is not worth keeping over a
// real session's), and the file then holds the new session's lines alone. The previous log
// before it becomes "Quaverton_SerialLog_previous_<yyyy-mm-dd_hh-mm-ss>.txt", named by when its
// session began, so that the older logs sort by time; they are kept while all previous logs take
// no more than kKeptBytes, the oldest going first. The old content is copied, never renamed, and
// the file is emptied only once the copy is whole.
//
// The log files are plain files at their own paths: a link in the place of the log or of the
// newest previous log (which anyone who can write the profile folder could put there, pointing at
// some other file) is never followed. The session then writes no log at all, and the open says so
// (LastRefusal), rather than empty or overwrite whatever the link leads to.
//
// Lines reach the file in blocks: a unit collects the lines of one transaction (frame, reply,
// time-out, the move's target) and hands them over whole, under the log's lock, so that the lines
// of two units never mix inside a transaction.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace quaverton {

class SerialLog {
 public:
  static constexpr const char* kFileName = "Quaverton_SerialLog.txt";
  /// The newest previous log.
  static constexpr const char* kPreviousFileName = "Quaverton_SerialLog_previous.txt";
  /// Older previous logs: this prefix, the start of their session, ".txt".
  static constexpr const char* kOlderPrefix = "Quaverton_SerialLog_previous_";
  /// The previous logs are kept while they take no more than this in all, the oldest going first
  /// (the newest is kept whatever its size).
  static constexpr long long kKeptBytes = 100ll * 1000 * 1000;
  static constexpr const char* kVersionText = "v1.4.4";

  /// \brief Takes a share of the process's log, opening (and locking) the file when no unit holds
  ///        one yet. MATLAB thread (unit construction).
  /// \return the log, or nullptr when no file can be opened (the next caller tries again;
  ///         LastRefusal says why). A file that is a link is never opened.
  static SerialLog* Acquire();
  /// \brief Gives a share back; the last one closes the file. Null is ignored. MATLAB thread.
  static void Release(SerialLog* log);
  /// \brief The usual log's path: the profile folder, the separator, the file name. Empty when
  ///        no profile folder is known.
  static std::string Path();
  /// \brief Where the newest previous log is kept (empty as Path is).
  static std::string PreviousPath();
  /// \brief The file this process writes while a unit holds a share; empty otherwise.
  static std::string WrittenPath();
  /// \brief True while this process writes beside the usual file, which another process held.
  static bool Elsewhere();
  /// Why the last Acquire that found no log found none.
  enum class Refusal {
    kNone,
    kNoFolder,    // no profile folder is known
    kCannotOpen,  // the path cannot be opened or created (no such folder, no rights)
    kLink,        // the path (the log, or the previous log) is a link or no plain file
    kAllHeld,     // the usual file and every one beside it are held by other processes
  };
  /// \brief Why the last failed Acquire found no log, and the path it refused (empty for
  ///        kNoFolder). MATLAB thread.
  static Refusal LastRefusal(std::string* path);
  /// \brief Frees the log's object and its lock once no unit holds a share (nothing otherwise),
  ///        so that unloading the module leaves nothing behind. The next Acquire makes them anew.
  ///        MATLAB thread, with no unit left (the module's exit hook).
  static void Shutdown();

  /// \brief Appends `length` bytes of `text` to the file as one piece, under the log's lock.
  ///        Any thread.
  void Write(const char* text, std::size_t length);

  SerialLog(const SerialLog&) = delete;
  SerialLog& operator=(const SerialLog&) = delete;

 private:
  SerialLog() = default;
  static SerialLog* Instance();
  bool Open();
  void Settle();
  /// The most of this session's lines that Settle carries over into the emptied file.
  static constexpr long long kMostCarried = 16ll * 1024 * 1024;

  platform::LockedFileHandle file_ = nullptr;  // owned and locked while shares_ > 0
  std::string path_;
  std::string folder_;
  // Where this session's lines begin in the file, while the old content before them waits for
  // the session's first reply; 0 once settled (or when the file was empty).
  long long sessionStart_ = 0;
  bool elsewhere_ = false;
  int shares_ = 0;
  Refusal refusal_ = Refusal::kNone;  // of the last Open that failed
  std::string refusedPath_;
};

}  // namespace quaverton
