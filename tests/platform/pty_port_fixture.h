// A pty whose far end tests open as COM4, through a port folder of the test's own; the pty, the
// port the test opened and the folder are gone when the test ends. Needs no <termios.h>, so a
// file that reads the line back with termios2 can use it too.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace quaverton::platform {

template <class Base = ::testing::Test>
class PtyPortFixture : public Base {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quaverton-pty-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("QUAVERTON_PORT_DIR", folder_.c_str(), 1);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    tty_ = ::ptsname(master_);
    ASSERT_EQ(::symlink(tty_.c_str(), (folder_ + "/COM4").c_str()), 0);
  }
  void TearDown() override {
    if (handle_ != kNoSerial) SerialClose(handle_);
    if (master_ >= 0) ::close(master_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
  std::string tty_;  ///< the pty's far end, which COM4 names
  int master_ = -1;
  SerialHandle handle_ = kNoSerial;
};

}  // namespace quaverton::platform
