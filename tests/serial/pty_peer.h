// Test helper: the far end of a serial line, a pty master whose slave a port folder links as COMn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quaverton::test {

/// A temporary port folder, set as QUAVERTON_PORT_DIR (and USERPROFILE) for the test's life.
class PortFolder {
 public:
  PortFolder();
  ~PortFolder();
  const std::string& Path() const { return path_; }
  std::string Entry(int comNumber) const { return path_ + "/COM" + std::to_string(comNumber); }

 private:
  std::string path_;
};

/// One pty; the test holds the master, the port under test opens the slave through a link.
class PtyPeer {
 public:
  PtyPeer();   // opens the pty raw; Ok() tells whether that worked
  ~PtyPeer();  // hangs up
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  int Master() const { return master_; }
  /// Points folder/COMn at this pty's slave, replacing an older link.
  bool LinkAs(const PortFolder& folder, int comNumber) const;
  /// Closes the master: the slave side sees a hang-up and its device node goes away.
  void HangUp();

  bool Send(const std::vector<std::uint8_t>& bytes) const;
  /// Bytes that reach the master until it has been quiet for `quietMs`, with their arrival
  /// times (seconds on the steady clock's own epoch).
  std::vector<std::uint8_t> Receive(int quietMs, std::vector<double>* arrivalSeconds = nullptr,
                                    std::size_t atMost = SIZE_MAX) const;

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace quaverton::test
