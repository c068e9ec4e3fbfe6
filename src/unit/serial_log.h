// The process's one serial log stream, shared by every open unit.
//
// All units write into the one file "Quaverton_SerialLog.txt" in the user's profile folder. If
// each unit opened that path on its own, the second unit would empty the file while the first
// unit's stream went on writing at its old offset, and the two would overwrite each other. So
// the stream is opened once per process, by the first unit (mode "w", an old file is emptied);
// later units take a share of it and write their header into the same stream, and the stream is
// closed when the last share is given back. The log a new stream replaces is kept beside it
// under kPreviousFileName: a session that ended badly is usually the one worth reading. Every line is handed over whole and written under a
// lock, so lines of two units (two pollers) never mix inside a line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace quaverton {

class SerialLog {
 public:
  static constexpr const char* kFileName = "Quaverton_SerialLog.txt";
  /// The log before the present one: renamed so when a new log is started.
  static constexpr const char* kPreviousFileName = "Quaverton_SerialLog_previous.txt";
  static constexpr const char* kVersionText = "v1.4.4";

  /// \brief Takes a share of the process's log, opening the file when no unit holds one yet.
  ///        MATLAB thread (unit construction).
  /// \return the log, or nullptr when the file cannot be opened (the next caller tries again).
  static SerialLog* Acquire();
  /// \brief Gives a share back; the last one closes the file. Null is ignored. MATLAB thread.
  static void Release(SerialLog* log);
  /// \brief The file's path: the profile folder, the separator, the file name. Empty when no
  ///        profile folder is known.
  static std::string Path();
  /// \brief Where the log before the present one is kept (empty as Path is).
  static std::string PreviousPath();
  /// \brief Frees the stream's object and its lock once no unit holds a share (nothing otherwise),
  ///        so that unloading the module leaves nothing behind. The next Acquire makes them anew.
  ///        MATLAB thread, with no unit left (the module's exit hook).
  static void Shutdown();

  /// \brief Writes `length` bytes of `text` as one piece, under the log's lock. Any thread.
  void Write(const char* text, std::size_t length);
  /// \brief Flushes the stream, under the log's lock. Any thread.
  void Flush();

  SerialLog(const SerialLog&) = delete;
  SerialLog& operator=(const SerialLog&) = delete;

 private:
  SerialLog() = default;
  static SerialLog* Instance();

  std::FILE* stream_ = nullptr;  // owned; open while shares_ > 0
  int shares_ = 0;
};

}  // namespace quaverton
