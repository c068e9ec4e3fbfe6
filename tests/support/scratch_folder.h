// A test's own folder for port links, the profile and the serial log, removed when the test ends.
#pragma once

#include <string>

namespace quaverton::testing {

/// A new, empty folder under the system's temporary folder, removed with everything in it. The
/// name starts with `prefix`, so that a folder left behind by a crashed test tells whose it was.
/// Every test gets a folder of its own, so tests run side by side (ctest -j) without sharing a
/// port link or a serial log. Path() is empty (and the test has failed) when none could be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

/// Where "COMn" resolves from now on (QUAVERTON_PORT_DIR).
void UsePortFolder(const std::string& folder);
/// The profile folder, and so the serial log's folder, for units constructed from now on
/// (USERPROFILE): never the real home.
void UseProfileFolder(const std::string& folder);

}  // namespace quaverton::testing
