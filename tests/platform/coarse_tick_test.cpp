// The module's bounded waits with a sleep as coarse as Windows' at its default tick: every
// platform::SleepMs here lasts a whole number of 15.625 ms ticks (tests/support/coarse_sleep.cpp).
// A wait that counted its sleeps would last 15.6 times its limit (1.56 times for 10 ms sleeps).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/platform.h"
#include "support/scratch_folder.h"
#include "unit/controller_unit.h"
#include "unit/poller.h"
#include "transport/serial_log.h"

namespace quaverton::testing {
namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The sleep really is the coarse one, or the cases below would prove nothing.
TEST(CoarseTick, ASleepOfOneMillisecondLastsATick) {
  const double start = Seconds();
  for (int i = 0; i < 4; ++i) platform::SleepMs(1);
  EXPECT_GE(Seconds() - start, 4 * 0.0156);
}

// A poller thread that runs and never finishes an update. With `answerStop` it acknowledges a
// stop as a poller does; without, it ends at the request without a word, as one that is stuck
// in a cycle past the close's wait would end only later.
struct MutePoller {
  Poller poller;
  bool answerStop = true;

  static unsigned Run(void* self) {
    auto* mute = static_cast<MutePoller*>(self);
    if (mute->answerStop) {
      while (mute->poller.Continue()) platform::SleepMs(1);
    } else {
      while (mute->poller.State() == 1) platform::SleepMs(1);
    }
    return 0;
  }
};

TEST(CoarseTick, ACommandWaitsOneSecondForAFreshUpdate) {
  MutePoller mute;
  ASSERT_TRUE(mute.poller.Start(&MutePoller::Run, &mute));
  const double start = Seconds();
  mute.poller.AwaitUpdateAfter(mute.poller.LastUpdate(), 1000);
  const double waited = Seconds() - start;
  EXPECT_GE(waited, 1.0);
  EXPECT_LT(waited, 1.25);
  mute.poller.Stop();
}

TEST(CoarseTick, ACloseWaitsTenSecondsForAPollerThatDoesNotAnswer) {
  MutePoller mute;
  mute.answerStop = false;
  ASSERT_TRUE(mute.poller.Start(&MutePoller::Run, &mute));
  const double start = Seconds();
  mute.poller.Stop();
  const double waited = Seconds() - start;
  EXPECT_GE(waited, 10.0);
  EXPECT_LT(waited, 10.5);
}

// Another process moving the previous logs along holds the newest one: a new session's first
// reply waits 2 s for it, then the session goes on after the old one instead.
TEST(CoarseTick, ANewLogWaitsTwoSecondsForThePreviousLog) {
  ScratchFolder folder("quaverton-coarse-tick-");
  UseProfileFolder(folder.Path());
  {
    ControllerUnit unit;
    ASSERT_TRUE(unit.line().HasLog());
    unit.line().LogText("#3: 0.100 < 0D \n");  // a controller answered: worth keeping
    unit.line().LogFlush();
  }
  const std::string previous = folder.Path() + "/" + SerialLog::kPreviousFileName;
  platform::FileLock outcome = platform::FileLock::kFailed;
  platform::LockedFileHandle held = platform::LockedFileOpen(previous.c_str(), &outcome);
  ASSERT_EQ(outcome, platform::FileLock::kHeld);
  const double start = Seconds();
  {
    ControllerUnit unit;
    EXPECT_TRUE(unit.line().HasLog());
    unit.line().LogText("#3: 0.200 < 0D \n");
    unit.line().LogFlush();
  }
  const double waited = Seconds() - start;
  platform::LockedFileClose(held);
  EXPECT_GE(waited, 2.0);
  EXPECT_LT(waited, 2.3);
}

}  // namespace
}  // namespace quaverton::testing
