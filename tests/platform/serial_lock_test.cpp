// A port held through its lock alone: another open of the tty that took the flock but never set
// the exclusive flag, in this process or in another one. Root passes the exclusive flag, and some
// kernels cannot report it, so the lock is what keeps a second holder off the line there. And a
// stale link of the port folder, which is neither held nor opened.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/platform.h"
#include "pty_port_fixture.h"

namespace quaverton::platform {
namespace {

// Another holder of the tty that takes its lock and nothing else, until Release.
class LockHolder {
 public:
  virtual ~LockHolder() = default;
  /// \return true once the tty is open and locked.
  virtual bool Hold(const std::string& tty) = 0;
  virtual void Release() = 0;
};

// Opened and locked in this process: another open file description of the same tty.
class DescriptionHolder : public LockHolder {
 public:
  ~DescriptionHolder() override { Release(); }
  bool Hold(const std::string& tty) override {
    fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  void Release() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Opened and locked by a child process, which holds the lock until Release.
class ProcessHolder : public LockHolder {
 public:
  ~ProcessHolder() override { Release(); }
  bool Hold(const std::string& tty) override {
    if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) return false;
    child_ = ::fork();
    if (child_ < 0) return false;
    if (child_ == 0) {
      const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(toParent_[1], &locked, 1);
      char done = 0;
      (void)!::read(toChild_[0], &done, 1);
      ::_exit(0);
    }
    char locked = 0;
    return ::read(toParent_[0], &locked, 1) == 1 && locked == 'y';
  }
  void Release() override {
    if (child_ > 0) {
      (void)!::write(toChild_[1], "x", 1);
      ::waitpid(child_, nullptr, 0);
      child_ = -1;
    }
    for (int* fd : {&toParent_[0], &toParent_[1], &toChild_[0], &toChild_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  pid_t child_ = -1;
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
};

struct HolderCase {
  const char* name;
  bool otherProcess;
};
void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.name; }

using LockOnlyHolderTest = PtyPortFixture<::testing::TestWithParam<HolderCase>>;

TEST_P(LockOnlyHolderTest, SecondOpenAnswersInUseUntilTheHolderLetsGo) {
  DescriptionHolder inProcess;
  ProcessHolder child;
  LockHolder& holder = GetParam().otherProcess ? static_cast<LockHolder&>(child) : inProcess;
  ASSERT_TRUE(holder.Hold(tty_)) << "could not lock " << tty_;
#ifdef TIOCGEXCL
  {  // nothing but the lock holds the tty
    const int look = ::open(tty_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(look, 0);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(look, TIOCGEXCL, &exclusive), 0);
    ::close(look);
    ASSERT_EQ(exclusive, 0);
  }
#endif

  ASSERT_EQ(SerialOpen("COM4", 128000, &handle_), kErrorAccessDenied);
  EXPECT_EQ(handle_, kNoSerial);
  EXPECT_EQ(SerialProbe("COM4"), kErrorAccessDenied);

  holder.Release();
  EXPECT_EQ(SerialProbe("COM4"), 0);
  EXPECT_EQ(SerialOpen("COM4", 128000, &handle_), 0);
}

INSTANTIATE_TEST_SUITE_P(Holders, LockOnlyHolderTest,
                         ::testing::Values(HolderCase{"openFileDescription", false},
                                           HolderCase{"otherProcess", true}),
                         [](const ::testing::TestParamInfo<HolderCase>& info) {
                           return info.param.name;
                         });

using PortFolderEntryTest = PtyPortFixture<>;

// A stale link is told from a port that is missing or held, and is never opened: one that leads
// nowhere (a simulator killed before it removed its link), and one that leads to a pty made
// after it (the number of the pty it was made for went to another; here the fixture's pty, with
// the link dated back). The fixture's own link, made after its pty, opens.
TEST_F(PortFolderEntryTest, AStaleLinkIsToldApartAndNotOpened) {
  ASSERT_EQ(::symlink((folder_ + "/gone").c_str(), (folder_ + "/COM5").c_str()), 0);
  const std::string older = folder_ + "/COM6";
  ASSERT_EQ(::symlink(tty_.c_str(), older.c_str()), 0);
  struct timespec times[2];
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= 10;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, older.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  struct Case {
    const char* port;
    std::int32_t code;
    OpenFailure why;
  };
  for (const Case c : {Case{"COM7", kErrorFileNotFound, OpenFailure::kNoSuchPort},
                       Case{"COM5", kErrorFileNotFound, OpenFailure::kStaleLink},
#ifdef __linux__
                       Case{"COM6", kErrorFileNotFound, OpenFailure::kStalePty},
#endif
                       Case{"COM4", 0, OpenFailure::kNone}}) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(SerialProbe(c.port), c.code);
    EXPECT_EQ(LastOpenFailure(), c.why);
    EXPECT_EQ(SerialOpen(c.port, 128000, &handle_), c.code);
    EXPECT_EQ(LastOpenFailure(), c.why);
    EXPECT_EQ(handle_ != kNoSerial, c.code == 0);
    SerialClose(handle_);
    handle_ = kNoSerial;
  }
}

}  // namespace
}  // namespace quaverton::platform
