// The serial log as a test reads it back: the file's text, and its lines taken apart.
#include "support/serial_log_file.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "transport/serial_log.h"

namespace quaverton::testing {

std::string SerialLogPath(const std::string& profileFolder) {
  return profileFolder + "/" + SerialLog::kFileName;
}

// A missing file leaves the stream failed, so nothing is copied and the result is empty. Binary
// mode keeps the line ends as they were written.
std::string SerialLogText(const std::string& profileFolder) {
  std::ifstream in(SerialLogPath(profileFolder), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "4D E8 03" gives 0x4D, 0xE8, 0x03. A token that does not start as a hexadecimal number makes
// std::stoul throw, so ParseLog passes only text its patterns have matched.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// Each pattern must match the whole line and the first match decides the kind; a line that matches
// none stays kUnknown with only its text set.
std::vector<LogEntry> ParseLog(const std::string& text) {
  static const std::regex header(
      R"(Version: v1\.4\.4, Time: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] )"
      R"([0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
  // Every pair carries its own trailing space, so the line must end in one: "#3: 1.406 > 4D E8 "
  // is a frame on port 3 at 1.406 s with two bytes.
  static const std::regex bytesLine(R"(#([0-9]+): ([0-9]+\.[0-9]{3}) ([<>]) ((?:[0-9A-F]{2} )+))");
  static const std::regex lateLine(
      R"(#([0-9]+): ([0-9]+\.[0-9]{3}) < ((?:[0-9A-F]{2} )+))"
      R"(\(late, (?:for the frame at ([0-9]+\.[0-9]{3})|before any frame)(?:; [0-9]+ bytes in all)?\))");
  static const std::regex close(R"(\$ COM([0-9]+) closed at ([0-9]+\.[0-9]{3}) s)");
  static const std::regex target(R"(X=-?[0-9]+\.[0-9]{2} Y=-?[0-9]+\.[0-9]{2} Z=-?[0-9]+\.[0-9]{2})");
  std::vector<LogEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    LogEntry entry;
    entry.text = line;
    std::smatch match;
    if (line.empty()) {
      entry.kind = LogEntry::kEmpty;
    } else if (std::regex_match(line, header)) {
      entry.kind = LogEntry::kHeader;
    } else if (std::regex_match(line, match, bytesLine)) {
      entry.kind = match[3] == ">" ? LogEntry::kFrame : LogEntry::kReply;
      entry.port = std::stoi(match[1]);
      entry.seconds = std::stod(match[2]);
      entry.bytes = Hex(match[4]);
    } else if (std::regex_match(line, match, lateLine)) {
      entry.kind = LogEntry::kLateReply;
      entry.port = std::stoi(match[1]);
      entry.seconds = std::stod(match[2]);
      entry.bytes = Hex(match[3]);
      // Group 4 takes part only in the "for the frame at" wording; after "before any frame"
      // lateFor keeps its -1.
      if (match[4].matched) entry.lateFor = std::stod(match[4]);
    } else if (line == "$ Timeout") {
      entry.kind = LogEntry::kTimeout;
    } else if (line == "$ Serial Error") {
      entry.kind = LogEntry::kSerialError;
    } else if (std::regex_match(line, match, close)) {
      entry.kind = LogEntry::kClose;
      entry.port = std::stoi(match[1]);
      entry.seconds = std::stod(match[2]);
    } else if (std::regex_match(line, target)) {
      entry.kind = LogEntry::kTarget;
    }
    entries.push_back(entry);
  }
  // A last line without its newline was cut short.
  if (!text.empty() && text.back() != '\n' && !entries.empty()) {
    // std::getline also returns an unterminated last line, so "$ Timeout" without its newline was
    // classified as kTimeout above and is demoted here. Port, time and bytes already read from it
    // stay set.
    entries.back().kind = LogEntry::kUnknown;
  }
  return entries;
}

}  // namespace quaverton::testing
