// The poller and the commands as the controller sees them on the wire: a command goes out within
// its own time limit also beside a silent controller, the poller's queries keep their interval
// across a command, an emergency stop is never queued behind a query, and a close neither waits
// out a rest nor cuts a straight move short of its finish.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/mutex_holder.h"
#include "unit_on_sim.h"

namespace quaverton::testing {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsQuery(const sim::Record& frame) { return !frame.bytes.empty() && frame.bytes[0] == 'C'; }

constexpr double kAfterTransactionS = 0.060;
constexpr double kTimeLimitS = 2.0;  // an unanswered select or query
constexpr double kOriginIntervalS = 0.256;

class PollerTruthTest : public UnitOnSim {
 protected:
  // One connected device, the active one, standing at `place`; `speed` in µm/s.
  ControllerUnit* OpenOneDevice(sim::Counts place, double speed = 3000.0) {
    sim::SimConfig config = Config(3, 0x30, {1}, 1);
    config.position[0] = place;
    config.speedUmPerS = speed;
    simulator_ = StartSim(config);
    if (simulator_ == nullptr) return nullptr;
    ControllerUnit& u = NewUnit();
    if (u.Open(kCom) != 0) return nullptr;
    return &u;
  }
  // Waits for the next position query to reach the controller. \return its record.
  sim::Record NextQuery() {
    const std::size_t seen = simulator_->Frames().size();
    simulator_->WaitForFrames(seen + 1, 3000);
    const auto frames = simulator_->Frames();
    return frames.size() > seen ? frames[seen] : sim::Record{};
  }
  sim::Simulator* simulator_ = nullptr;
};

// A silent controller: every cycle is two unanswered queries (2 s each), then the rest (256 ms at
// the origin). A command raised in the rest goes out at once and answers after its own 2 s, and
// so does the next one right after it: neither waits out a silent cycle of the poller.
TEST_F(PollerTruthTest, BesideASilentControllerACommandGoesOutWithinItsOwnLimit) {
  ControllerUnit* u = OpenOneDevice(sim::Counts{0, 0, 0});
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  Sleep(1000);  // the interval at its ceiling
  ASSERT_EQ(pollIntervalMs.load(), 256);
  sim::Faults silent;
  silent.silent = true;
  simulator_->SetFaults(silent);
  // The second query of a cycle follows the first after one wait; the next cycle's first comes a
  // rest later.
  sim::Record last = NextQuery();
  for (int k = 0; k < 4; ++k) {
    const sim::Record query = NextQuery();
    ASSERT_FALSE(query.bytes.empty());
    const double gap = query.firstByteTime - last.firstByteTime;
    last = query;
    if (gap < kTimeLimitS + kAfterTransactionS + kOriginIntervalS / 2.0) break;
  }
  // In the rest: past the second query's wait and pause, well before the rest ends.
  const double inRest = last.firstByteTime + kTimeLimitS + kAfterTransactionS + 0.090;
  while (sim::Simulator::Now() < inRest) Sleep(1);
  // Two commands, as a script sends them: the second finds the poller with no update due.
  for (int command = 0; command < 2; ++command) {
    SCOPED_TRACE(command);
    simulator_->ClearRecords();
    const double called = sim::Simulator::Now();
    const auto start = Clock::now();
    EXPECT_EQ(u->SetCurrentDevice(1), 0);
    const double took = SecondsSince(start);

    const auto frames = simulator_->Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(FrameTexts(frames)[0], "I 1");
    // The discard before the write (about 20 ms) and a loaded machine's slack.
    EXPECT_LT(frames[0].firstByteTime - called, 0.150);
    EXPECT_LT(took, kTimeLimitS + kAfterTransactionS + 0.400);
  }
}

// A command while the poller cannot get to its line (a test thread holds it): the command lets
// the poller run a due update first, but raises its pause within about a second all the same.
TEST_F(PollerTruthTest, APauseIsRaisedWithinASecondWhileTheLineIsHeld) {
  ControllerUnit* u = OpenOneDevice(sim::Counts{16000, 17600, 19200});
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  std::thread command;
  double raisedAfter = -1.0;
  {
    MutexHolder holder(u->CommMutex());
    Sleep(500);  // the last update is older than a command accepts
    simulator_->ClearRecords();
    const auto start = Clock::now();
    command = std::thread([u] { u->SetCurrentDevice(1); });
    while (!u->poller().PauseRequested() && SecondsSince(start) < 5.0) Sleep(1);
    raisedAfter = SecondsSince(start);
    EXPECT_TRUE(simulator_->Frames().empty());
  }
  command.join();
  RecordProperty("pause_raised_after_ms", std::to_string(raisedAfter * 1000.0));
  EXPECT_GT(raisedAfter, 0.9);  // the update was waited for
  EXPECT_LT(raisedAfter, 1.4);
  // Released: the poller's blocked cycle, then the command.
  ASSERT_GE(simulator_->WaitForFrames(2, 2000), 2u);
  const auto texts = FrameTexts(simulator_->Frames());
  EXPECT_EQ(texts[0], "C");
  EXPECT_EQ(texts[1], "I 1");
}

// At the origin the poller queries every 256 ms. A command that cuts the rest short does not
// bring the next query forward, also when it sends nothing (a move beyond the travel range is
// refused): from one query to the next is never less than the interval.
TEST_F(PollerTruthTest, ACommandBetweenTwoQueriesKeepsThemAnIntervalApart) {
  ControllerUnit* u = OpenOneDevice(sim::Counts{0, 0, 0});
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  Sleep(1000);
  ASSERT_EQ(pollIntervalMs.load(), 256);
  simulator_->ClearRecords();
  for (int round = 0; round < 6; ++round) {
    NextQuery();
    Sleep(40);  // its reply is in; the poller is in its pause or its rest
    if (round % 2 == 0) {
      EXPECT_EQ(u->SetCurrentDevice(1), 0);
    } else {
      EXPECT_EQ(u->SetCurrentPosition(1, 1.0e9, 0.0, 0.0), -1);
    }
    Sleep(400);
  }
  const auto frames = simulator_->Frames();
  EXPECT_EQ(FramesOf(*simulator_, 'I').size(), 3u);
  int lastQuery = -1;
  for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
    if (!IsQuery(frames[k])) continue;
    if (lastQuery >= 0) {
      EXPECT_GE(frames[k].firstByteTime - frames[lastQuery].firstByteTime,
                kOriginIntervalS - 0.005)
          << "query " << k;
    }
    lastQuery = k;
  }
}

// A move acknowledged when it ends keeps the command for a second; the cache is then due for an
// update, but an emergency stop sent right after it goes first: its 0x03 is the next frame.
TEST_F(PollerTruthTest, AStopRightAfterABlockingMoveIsTheNextFrame) {
  ControllerUnit* u = OpenOneDevice(sim::Counts{160000, 160000, 80000}, 1000.0);
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const double x = round % 2 == 0 ? 11000.0 : 10000.0;  // 1000 µm: about 1 s
    simulator_->ClearRecords();
    const auto start = Clock::now();
    ASSERT_EQ(u->SetCurrentPosition(1, x, 10000.0, 5000.0), 0);
    ASSERT_GT(SecondsSince(start), 0.8);  // it waited for the acknowledgement
    EXPECT_EQ(u->CommandInterrupt(), 1);
    const auto frames = simulator_->Frames();
    const auto texts = FrameTexts(frames);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2].substr(0, 1), "M");
    EXPECT_EQ(frames.back().bytes, (std::vector<std::uint8_t>{0x03}));
    Sleep(300);
  }
}

// At the origin the poller rests 256 ms between cycles; a close in the rest ends it at once.
TEST_F(PollerTruthTest, CloseInTheLongRestReturnsAtOnce) {
  sim::SimConfig config = Config(3, 0x30, {1}, 1);
  config.position[0] = sim::Counts{0, 0, 0};
  QUAVERTON_START_SIM(simulator, config);
  simulator_ = simulator;
  std::vector<double> closes;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ControllerUnit& u = NewUnit();
    ASSERT_EQ(u.Open(kCom), 0);
    Sleep(1000);
    ASSERT_EQ(pollIntervalMs.load(), 256);
    NextQuery();
    Sleep(110);  // the reply and the 60 ms pause: the rest has begun
    const auto start = Clock::now();
    EXPECT_EQ(u.Close(), 0);
    closes.push_back(SecondsSince(start));
    EXPECT_LT(closes.back(), 0.060);
    ExpectSilent(*simulator);
    unit.reset();
  }
}

// A straight move sent by the poller (a diagonal correction) is closed by its F also when the
// unit is closed during the move's drain: the controller is not left in straight-move mode.
TEST_F(PollerTruthTest, CloseDuringAStraightMovesDrainStillSendsItsFinish) {
  ControllerUnit* u = OpenOneDevice(sim::Counts{160000, 160000, 80000}, 400.0);
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  ASSERT_EQ(u->SetStraightLine(1, 8), 0);
  ASSERT_EQ(u->SetDiagonalMode("X-Z", 45.0), 0);
  simulator_->ClearRecords();
  simulator_->TurnKnob(1, 3200, 0, 0);  // 200 µm in X: the correction moves Z 200 µm, 0.5 s
  const auto began = Clock::now();
  while (FramesOf(*simulator_, 'S').empty() && SecondsSince(began) < 5.0) Sleep(2);
  ASSERT_FALSE(FramesOf(*simulator_, 'S').empty());
  Sleep(150);  // inside the drain
  const std::size_t finishesBefore = FramesOf(*simulator_, 'F').size();
  ASSERT_EQ(finishesBefore, 0u);
  EXPECT_EQ(u->Close(), 0);
  const auto texts = FrameTexts(simulator_->Frames());
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "F");
  EXPECT_EQ(FramesOf(*simulator_, 'F').size(), FramesOf(*simulator_, 'S').size());
  ExpectSilent(*simulator_);
}

}  // namespace
}  // namespace quaverton::testing
