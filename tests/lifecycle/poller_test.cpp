// The poller of an open unit: the pause handshake, the adaptive interval, locks and stopping.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/mutex_holder.h"
#include "support/serial_log_file.h"
#include "unit_on_sim.h"

namespace quaverton::testing {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class PollerTest : public UnitOnSim {
 protected:
  // One connected device, the active one, standing at `place`.
  ControllerUnit* OpenOneDevice(sim::Counts place = {16000, 17600, 19200}) {
    sim::SimConfig config = Config(3, 0x30, {1}, 1);
    config.position[0] = place;
    simulator_ = StartSim(config);
    if (simulator_ == nullptr) return nullptr;
    ControllerUnit& u = NewUnit();
    if (u.Open(kCom) != 0) return nullptr;
    return &u;
  }
  sim::Simulator* simulator_ = nullptr;
};

// Identification of one device on the current generation: C, U, K, I 1, C, I 1, C.
constexpr std::size_t kOneDeviceIdentification = 7;

// The poller's thread starts inside Open. A pause raised the moment Open returns must be
// acknowledged (not wiped by the start, not refused for want of a poller) and must not be
// granted while the first cycle is still talking to the controller.
TEST_F(PollerTest, PauseRightAfterOpenIsGrantedBetweenCycles) {
  sim::SimConfig config = Config(3, 0x30, {1}, 1);
  QUAVERTON_START_SIM(simulator, config);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    simulator->ClearRecords();
    ControllerUnit& u = NewUnit();
    ASSERT_EQ(u.Open(kCom), 0);

    const auto start = Clock::now();
    ASSERT_TRUE(u.PausePoller());
    const double parkedAt = sim::Simulator::Now();
    EXPECT_LT(MsSince(start), 1000.0);

    // Identification, perhaps one whole first cycle, and then silence while paused.
    const std::size_t frames = simulator->Frames().size();
    EXPECT_GE(frames, kOneDeviceIdentification);
    EXPECT_LE(frames, kOneDeviceIdentification + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(simulator->Frames().size(), frames);
    for (const auto& reply : simulator->Replies()) EXPECT_LT(reply.lastByteTime, parkedAt);

    u.ResumePoller();
    EXPECT_GT(simulator->WaitForFrames(frames + 1, 1000), frames);
    unit.reset();
  }
}

// A resumed poller starts its update after a few milliseconds instead of sleeping its interval
// first. Every write begins by discarding stale input, which ends about 20 ms after the line falls
// quiet, so the frame reaches the line about 20 ms after the update begins.
TEST_F(PollerTest, ResumeStartsTheNextUpdateAtOnce) {
  ControllerUnit* u = OpenOneDevice();
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  std::vector<double> delaysMs;
  for (int round = 0; round < 8; ++round) {
    ASSERT_TRUE(u->PausePoller());
    // Longer than any interval: only the resume can start the next cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    simulator_->ClearRecords();
    const double resumed = sim::Simulator::Now();
    u->ResumePoller();
    ASSERT_GE(simulator_->WaitForFrames(1, 2000), 1u);
    delaysMs.push_back((simulator_->Frames()[0].firstByteTime - resumed) * 1000.0);
  }
  std::sort(delaysMs.begin(), delaysMs.end());
  RecordProperty("median_frame_delay_ms", std::to_string(delaysMs[delaysMs.size() / 2]));
  RecordProperty("worst_frame_delay_ms", std::to_string(delaysMs.back()));
  // The discard, and the 5 ms the poller leaves to a command that follows the last.
  const double discardMs = 20.0 + 5.0;
  // An interval first would add at least 64 ms; allow a shared machine some scheduling slack.
  EXPECT_LT(delaysMs[delaysMs.size() / 2], discardMs + 10.0);
  EXPECT_LT(delaysMs.back(), discardMs + 40.0);
}

// A command that follows another within a millisecond or two (a script's next call) takes the
// line before the poller's update: it finds the poller still parked, and no query goes out
// between the two.
TEST_F(PollerTest, ACommandRightAfterAnotherGoesBeforeTheUpdate) {
  ControllerUnit* u = OpenOneDevice();
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  int queriesBetween = 0;
  for (int round = 0; round < 10; ++round) {
    // The cache fresh, so that the poller has no update due before the second command.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(u->PausePoller());
    simulator_->ClearRecords();
    u->ResumePoller();
    // Longer than the poller's own pause check: it has seen the resume.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    ASSERT_TRUE(u->PausePoller());
    EXPECT_LT(MsSince(start), 20.0) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a query would be on the line
    queriesBetween += static_cast<int>(simulator_->Frames().size());
    u->ResumePoller();
  }
  EXPECT_EQ(queriesBetween, 0);
}

// A pause raised while the poller rests between cycles ends the rest at once. At the origin the
// rest is 256 ms; the pause comes about 70 ms into it.
TEST_F(PollerTest, APauseEndsTheRestBetweenCycles) {
  ControllerUnit* u = OpenOneDevice(sim::Counts{0, 0, 0});
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the interval at its ceiling
  ASSERT_EQ(pollIntervalMs.load(), 256);
  std::vector<double> waitsMs;
  for (int round = 0; round < 4; ++round) {
    simulator_->ClearRecords();
    ASSERT_GE(simulator_->WaitForFrames(1, 2000), 1u);
    // The query's reply, the port's end of burst and the pause take about 130 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    ASSERT_TRUE(u->PausePoller());
    waitsMs.push_back(MsSince(start));
    EXPECT_EQ(simulator_->Frames().size(), 1u) << "the pause came during a cycle";
    u->ResumePoller();
  }
  std::sort(waitsMs.begin(), waitsMs.end());
  RecordProperty("median_pause_ms", std::to_string(waitsMs[waitsMs.size() / 2]));
  // Sleeping the rest out would take some 180 ms.
  EXPECT_LT(waitsMs[waitsMs.size() / 2], 30.0);
}

struct IntervalCase {
  const char* name;
  bool atOrigin;
  bool diagonal;
  std::int32_t start;
  std::vector<std::int32_t> expected;  // pollIntervalMs as each of four cycles begins
};
void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }


class IntervalTest : public PollerTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalTest, FollowsTheActiveDevice) {
  const IntervalCase& c = GetParam();
  ControllerUnit* u =
      OpenOneDevice(c.atOrigin ? sim::Counts{0, 0, 0} : sim::Counts{16000, 17600, 19200});
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  ASSERT_TRUE(u->PausePoller());
  // A mode that corrects nothing: only the interval is under test.
  u->DeviceAt(1)->diagonal.Set(c.diagonal ? "any mode" : "Off", 45.0, Vec3{});
  pollIntervalMs.store(c.start);
  simulator_->ClearRecords();
  u->ResumePoller();

  // When the k-th query reaches the controller, cycle k is inside its transaction (which ends
  // with a 60 ms pause), so the interval still holds what cycle k-1 left.
  std::vector<std::int32_t> seen;
  for (std::size_t k = 1; k <= c.expected.size(); ++k) {
    ASSERT_GE(simulator_->WaitForFrames(k, 3000), k);
    seen.push_back(pollIntervalMs.load());
  }
  EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, IntervalTest,
    ::testing::Values(IntervalCase{"away", false, false, 64, {64, 64, 64, 64}},
                      IntervalCase{"awayDiagonal", false, true, 64, {64, 128, 128, 128}},
                      // The ceiling is 256: it doubles only while below it.
                      IntervalCase{"origin", true, false, 64, {64, 128, 256, 256}},
                      IntervalCase{"originDiagonal", true, true, 128, {128, 256, 256, 256}},
                      IntervalCase{"leavesOrigin", false, false, 256, {256, 64, 64, 64}}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return info.param.name; });

struct RegistryCase {
  const char* name;
  std::int32_t linkActive;
  bool pollsWhileHeld;
};
void PrintTo(const RegistryCase& c, std::ostream* out) { *out << c.name; }


class RegistryMutexTest : public PollerTest, public ::testing::WithParamInterface<RegistryCase> {};

// Another thread holding the registry mutex (a command reaching into a second unit) never holds
// up a poller, linked or not: it queries on at its cadence.
TEST_P(RegistryMutexTest, PollerNeverWaitsForTheRegistryMutex) {
  const RegistryCase& c = GetParam();
  sim::SimConfig config = Config(3, 0x30, {1}, 1);
  QUAVERTON_START_SIM(simulator, config);
  Mutex shared;
  ASSERT_TRUE(shared.Create("QUAVERTON_GLOBAL_MUTEX_TEST"));
  {
    ControllerUnit& u = NewUnit();
    u.registryMutex = &shared;
    ASSERT_EQ(u.Open(kCom), 0);
    ASSERT_TRUE(u.PausePoller());
    UnitTestAccess::SetLinkActive(u, c.linkActive);

    MutexHolder holder(shared);
    simulator->ClearRecords();
    u.ResumePoller();
    const std::size_t whileHeld = simulator->WaitForFrames(3, 600);
    if (c.pollsWhileHeld) {
      EXPECT_GE(whileHeld, 3u);
    } else {
      EXPECT_EQ(whileHeld, 0u);
      holder.Release();
      EXPECT_GE(simulator->WaitForFrames(1, 2000), 1u);
    }
    holder.Release();
    unit.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Linking, RegistryMutexTest,
                         ::testing::Values(RegistryCase{"off", 0, true},
                                           RegistryCase{"on", 1, true}),
                         [](const ::testing::TestParamInfo<RegistryCase>& info) {
                           return info.param.name;
                         });

TEST_F(PollerTest, CloseDuringACycleWaitsForItsEnd) {
  ControllerUnit* u = OpenOneDevice();
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  simulator_->ClearRecords();
  ASSERT_GE(simulator_->WaitForFrames(1, 2000), 1u);  // a cycle is in its transaction

  const auto start = Clock::now();
  EXPECT_EQ(u->Close(), 0);
  // The rest of the cycle (reply, 60 ms pause) and one 64 ms interval.
  EXPECT_LT(MsSince(start), 1000.0);

  EXPECT_EQ(u->poller().State(), 0);
  EXPECT_EQ(u->GetDeviceStatus(), -1);
  EXPECT_FALSE(u->line().PortOpen());
  EXPECT_FALSE(u->line().HasMutex());
  ExpectSilent(*simulator_);
}

// A close sees the stop inside the reply wait of an unanswered query: the poller stops waiting at
// its next read of the port and does not ask again.
TEST_F(PollerTest, CloseDuringAnUnansweredQueryEndsItsWait) {
  ControllerUnit* u = OpenOneDevice();
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  sim::Faults faults;
  faults.silent = true;
  simulator_->SetFaults(faults);
  simulator_->ClearRecords();
  ASSERT_GE(simulator_->WaitForFrames(1, 2000), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the 2 s wait

  const auto start = Clock::now();
  EXPECT_EQ(u->Close(), 0);
  const double ms = MsSince(start);

  EXPECT_EQ(FrameTexts(simulator_->Frames()), (std::vector<std::string>{"C"}));
  // One empty read (70 ms) and the pause after the transaction (60 ms); generous for a loaded
  // machine, and far below the 1.7 s the rest of the wait would take.
  EXPECT_LT(ms, 1000.0);
  EXPECT_EQ(u->poller().State(), 0);
  ExpectSilent(*simulator_);
}

// A close while the poller's query waits for a controller that answers lets the reply come and
// logs it: the log shows what the line carried, not a time-out that never happened.
TEST_F(PollerTest, CloseDuringAnAnsweredQueryLetsItsReplyCome) {
  ControllerUnit* u = OpenOneDevice();
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  sim::Faults faults;
  faults.delayMs = 150;  // a slow controller, answering well within the 2 s limit
  simulator_->SetFaults(faults);
  simulator_->ClearRecords();
  ASSERT_GE(simulator_->WaitForFrames(1, 2000), 1u);  // the query is on the line

  const auto start = Clock::now();
  EXPECT_EQ(u->Close(), 0);
  const double ms = MsSince(start);
  EXPECT_LT(ms, 1000.0);
  EXPECT_GE(ms, 100.0);  // it waited for the reply
  ASSERT_EQ(simulator_->Replies().size(), 1u);

  // The reply, then the close as the unit's last line.
  const std::vector<LogEntry> log = ParseLog(SerialLogText(folder()));
  ASSERT_GE(log.size(), 3u);
  const LogEntry& reply = log[log.size() - 2];
  EXPECT_EQ(reply.kind, LogEntry::kReply) << reply.text;
  EXPECT_EQ(reply.bytes, simulator_->Replies().back().bytes);
  EXPECT_EQ(log.back().kind, LogEntry::kClose) << log.back().text;
  EXPECT_EQ(log.back().port, reply.port);
  EXPECT_GE(log.back().seconds, reply.seconds);
  for (const LogEntry& entry : log) EXPECT_NE(entry.kind, LogEntry::kTimeout);
  ExpectSilent(*simulator_);
}

// A poller that outlasts the 10000 waits of 1 ms (here: blocked on its own line, which another
// thread holds for 11 s) must still be waited for; returning earlier would free the unit under
// the running thread.
TEST_F(PollerTest, CloseWaitsForAPollerThatOutlastsTheStopWait) {
  sim::SimConfig config = Config(3, 0x30, {1}, 1);
  QUAVERTON_START_SIM(simulator, config);
  {
    ControllerUnit& u = NewUnit();
    ASSERT_EQ(u.Open(kCom), 0);
    ASSERT_TRUE(u.PausePoller());
    MutexHolder holder(u.CommMutex());
    simulator->ClearRecords();
    u.ResumePoller();
    // The next cycle blocks on the held line, before its query.
    ASSERT_EQ(simulator->WaitForFrames(1, 300), 0u);

    const double holdMs = 11000.0;
    std::thread releaser([&holder, holdMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(holdMs)));
      holder.Release();
    });
    const auto start = Clock::now();
    EXPECT_EQ(u.Close(), 0);
    const double ms = MsSince(start);
    releaser.join();

    EXPECT_GE(ms, holdMs - 50.0);
    EXPECT_EQ(u.poller().State(), 0);
    EXPECT_FALSE(u.poller().HasThread());
    ExpectSilent(*simulator);
    unit.reset();
  }
}

TEST_F(PollerTest, TransactLockedKeepsThePollerOffTheLineUntilTheReply) {
  ControllerUnit* u = OpenOneDevice();
  if (u == nullptr) GTEST_SKIP() << "no simulated unit";
  // 'N' drives the device to the centre (seconds away) and is acknowledged on arrival; a poller
  // running beside it would put its own queries on the line during the move.
  std::int32_t ack[1] = {};
  EXPECT_EQ(u->TransactLocked('N', nullptr, 0, ack, 1), 1);

  const auto frames = simulator_->Frames();
  const auto replies = simulator_->Replies();
  const auto texts = FrameTexts(frames);
  const auto n = std::find(texts.begin(), texts.end(), "N");
  ASSERT_NE(n, texts.end());
  const sim::Record& command = frames[static_cast<std::size_t>(n - texts.begin())];
  const auto answer = std::find_if(replies.begin(), replies.end(), [&](const sim::Record& r) {
    return r.firstByteTime >= command.lastByteTime;
  });
  ASSERT_NE(answer, replies.end());
  EXPECT_GT(answer->firstByteTime - command.lastByteTime, 1.0);  // the move took a while
  for (auto later = n + 1; later != texts.end(); ++later) {
    const sim::Record& frame = frames[static_cast<std::size_t>(later - texts.begin())];
    EXPECT_GE(frame.firstByteTime, answer->lastByteTime) << *later;
  }
  // The poller comes back with a fresh update.
  ASSERT_GE(simulator_->WaitForFrames(frames.size() + 1, 1000), frames.size() + 1);
}

}  // namespace
}  // namespace quaverton::testing
