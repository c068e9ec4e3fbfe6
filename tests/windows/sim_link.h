// The Windows programs' line to a quaverton-sim started by scripts/windows-stage.sh: its
// standard input (a FIFO) and its standard output (a file), both reached through Wine's Z: drive.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quaverton::windows_checks {

class SimLink {
 public:
  /// The simulator on COM<com>: QUAVERTON_SIM_CTL_COM<com> and QUAVERTON_SIM_OUT_COM<com>.
  explicit SimLink(int com) : com_(com) {
    char name[64];
    std::snprintf(name, sizeof name, "QUAVERTON_SIM_CTL_COM%d", com);
    if (const char* v = std::getenv(name)) ctl_ = v;
    std::snprintf(name, sizeof name, "QUAVERTON_SIM_OUT_COM%d", com);
    if (const char* v = std::getenv(name)) out_ = v;
  }

  bool Known() const { return !ctl_.empty() && !out_.empty(); }

  /// Sends one command line and returns the lines before its "ok"; `ok` false after "error:"
  /// or when no answer came within 5 s.
  std::vector<std::string> Command(const std::string& command, bool* ok = nullptr) {
    if (ok != nullptr) *ok = false;
    const std::size_t before = ReadOut().size();
    const HANDLE ctl =
        ::CreateFileA(ctl_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ctl == INVALID_HANDLE_VALUE) return {};
    const std::string line = command + "\n";
    DWORD written = 0;
    ::WriteFile(ctl, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(ctl);
    for (int waited = 0; waited < 5000; waited += 20) {
      const std::string text = ReadOut();
      std::vector<std::string> lines;
      std::istringstream stream(text.size() > before ? text.substr(before) : std::string());
      for (std::string l; std::getline(stream, l);) {
        if (l == "ok") {
          if (ok != nullptr) *ok = true;
          return lines;
        }
        if (l.rfind("error:", 0) == 0) return lines;
        lines.push_back(l);
      }
      ::Sleep(20);
    }
    return {};
  }

  /// One frame as the simulator received it: its bytes, and when its first and last byte came
  /// (seconds on the simulator's clock).
  struct Frame {
    std::vector<std::uint8_t> bytes;
    double firstS = 0.0;
    double lastS = 0.0;
  };

  /// The frames received since the last "clear", in arrival order; position queries ('C') left
  /// out when `withoutQueries`.
  std::vector<Frame> Records(bool withoutQueries) {
    std::vector<Frame> frames;
    for (const std::string& line : Command("frames")) {
      std::istringstream fields(line);
      std::string tag, first, last;
      fields >> tag >> first >> last;
      if (tag != "frame") continue;
      Frame frame;
      frame.firstS = std::strtod(first.c_str(), nullptr);
      frame.lastS = std::strtod(last.c_str(), nullptr);
      for (std::string hex; fields >> hex;) {
        frame.bytes.push_back(static_cast<std::uint8_t>(std::strtoul(hex.c_str(), nullptr, 16)));
      }
      if (frame.bytes.empty() || (withoutQueries && frame.bytes[0] == 'C')) continue;
      frames.push_back(frame);
    }
    return frames;
  }
  std::vector<std::vector<std::uint8_t>> Frames(bool withoutQueries) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (Frame& frame : Records(withoutQueries)) frames.push_back(std::move(frame.bytes));
    return frames;
  }

 private:
  std::string ReadOut() const {
    const HANDLE file = ::CreateFileA(out_.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
      text.append(buffer, got);
    ::CloseHandle(file);
    return text;
  }

  int com_;
  std::string ctl_;
  std::string out_;
};

}  // namespace quaverton::windows_checks
