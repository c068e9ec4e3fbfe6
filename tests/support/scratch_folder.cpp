// A test's own folder for port links, the profile and the serial log, removed when the test ends.
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace quaverton::testing {

namespace fs = std::filesystem;

// Draws random names until one is new: create_directory returns false without an error when the
// folder already exists, so the loop tries another, while a real error, or having no temporary
// folder, ends it at once.
ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::random_device random;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  for (int attempt = 0; attempt < 100 && path_.empty() && !error; ++attempt) {
    const fs::path candidate = base / (prefix + std::to_string(random()));
    if (fs::create_directory(candidate, error)) path_ = candidate.string();
  }
  if (path_.empty()) ADD_FAILURE() << "no temporary folder could be made";
}

// Any value of the variable, even an empty one, keeps the folder. The error_code overload stops a
// failed removal from throwing out of the destructor.
ScratchFolder::~ScratchFolder() {
  std::error_code error;
  if (!path_.empty() && ::getenv("QUAVERTON_KEEP_SCRATCH") == nullptr) fs::remove_all(path_, error);
}

void UsePortFolder(const std::string& folder) {
  ::setenv("QUAVERTON_PORT_DIR", folder.c_str(), 1);
}

void UseProfileFolder(const std::string& folder) { ::setenv("USERPROFILE", folder.c_str(), 1); }

}  // namespace quaverton::testing
