// The serial log as a test reads it back: the file's text, and its lines taken apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quaverton::testing {

/// Where the units write their log when `profileFolder` is the profile folder.
std::string SerialLogPath(const std::string& profileFolder);
/// The log's whole text (empty when there is no file).
std::string SerialLogText(const std::string& profileFolder);

/// One line of the serial log, taken apart.
struct LogEntry {
  enum Kind {
    kHeader, kEmpty, kFrame, kReply, kLateReply, kTimeout, kSerialError, kTarget, kUnknown,
    kClose  // "$ COM3 closed at 1.406 s": the unit's last line
  };
  Kind kind = kUnknown;
  int port = 0;
  double seconds = 0.0;
  std::vector<std::uint8_t> bytes;
  std::string text;
  double lateFor = -1.0;  // a late reply: the stamp of the frame it names (-1: none)
};

/// Splits the log text into lines and classifies each by its exact format.
std::vector<LogEntry> ParseLog(const std::string& text);

/// Bytes from a text of hexadecimal pairs ("4D E8 03").
std::vector<std::uint8_t> Hex(const std::string& text);

}  // namespace quaverton::testing
