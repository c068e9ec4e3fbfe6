// Motion of the simulated devices: moves that take time, action letters, interrupt, straight
// moves and the knob, seen through a raw client on the pty.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "raw_client.h"

namespace quaverton::sim::test {
namespace {

// 3000 µm/s at 0.0625 µm per microstep.
constexpr double kStepsPerS = 48000.0;

void SleepUntil(double t) {
  double left = t - Simulator::Now();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

class MotionTest : public ::testing::Test {
 protected:
  void StartWith(const SimConfig& config) {
    sim_ = std::make_unique<Simulator>(config);
    ASSERT_TRUE(sim_->Start());
    ASSERT_TRUE(client_.Open(sim_->SlavePath()));
  }
  Counts Where() { return AskPosition(client_, 3); }
  // Time the simulator took in the last frame received.
  double LastFrameTime() const { return sim_->Frames().back().lastByteTime; }

  std::unique_ptr<Simulator> sim_;
  RawClient client_;
};

TEST_F(MotionTest, MoveTakesTimeAndIsAcknowledgedAtItsEnd) {
  StartWith(SimConfig());
  // X travels 24000 steps (0.5 s), Y 12000 back (0.25 s), Z stays.
  ASSERT_TRUE(client_.Send(MoveFrame(184000, 148000, 80000)));
  ASSERT_EQ(sim_->WaitForFrames(1, 500), 1u);
  const double tMove = LastFrameTime();
  EXPECT_TRUE(sim_->Moving(1));

  SleepUntil(tMove + 0.15);
  Counts mid = Where();
  double elapsed = LastFrameTime() - tMove;
  EXPECT_NEAR(mid.x, 160000 + kStepsPerS * elapsed, 500);
  EXPECT_NEAR(mid.y, 160000 - kStepsPerS * elapsed, 500);
  EXPECT_EQ(mid.z, 80000u);

  SleepUntil(tMove + 0.35);
  Counts later = Where();  // Y has arrived, X still travels
  EXPECT_EQ(later.y, 148000u);
  EXPECT_GT(later.x, mid.x);
  EXPECT_LT(later.x, 184000u);

  Bytes ack = client_.Read(1, 1000);
  double ackDelay = Simulator::Now() - tMove;
  EXPECT_EQ(ToHex(ack), "0D");
  EXPECT_GE(ackDelay, 0.49);
  EXPECT_LE(ackDelay, 0.70);
  EXPECT_EQ(Where(), (Counts{184000, 148000, 80000}));
  EXPECT_FALSE(sim_->Moving(1));
}

TEST_F(MotionTest, TargetsAreClampedToTheTravelRange) {
  SimConfig config;
  config.position[0] = {399000, 399500, 500};
  config.position[1] = {4000000000u, 0, 0};  // a start past the range is reported as it stands
  StartWith(config);
  EXPECT_EQ(ToHex(client_.Ask(MoveFrame(0xFFFFFFFFu, 400001, 0), 1, 1000)), "0D");
  EXPECT_EQ(Where(), (Counts{400000, 400000, 0}));
  EXPECT_EQ(ToHex(client_.Ask({'I', 2}, 2)), "02 0D");
  EXPECT_EQ(Where(), (Counts{4000000000u, 0, 0}));
}

TEST_F(MotionTest, ImmediateAcknowledgementLeavesTheMoveRunning) {
  SimConfig config;
  config.ackAtEnd = false;
  StartWith(config);
  EXPECT_EQ(ToHex(client_.Ask(MoveFrame(169600, 160000, 80000), 1, 1000)), "0D");  // 0.2 s move
  EXPECT_LT(sim_->Replies()[0].firstByteTime - LastFrameTime(), 0.05);
  EXPECT_TRUE(sim_->Moving(1));
  EXPECT_TRUE(client_.ReadFor(400).empty());  // and nothing at the end
  EXPECT_EQ(Where(), (Counts{169600, 160000, 80000}));
}

TEST_F(MotionTest, NewMoveReplacesTheOneUnderWay) {
  StartWith(SimConfig());
  ASSERT_TRUE(client_.Send(MoveFrame(208000, 160000, 80000)));  // 1 s
  ASSERT_EQ(sim_->WaitForFrames(1, 500), 1u);
  SleepUntil(LastFrameTime() + 0.2);
  ASSERT_TRUE(client_.Send(MoveFrame(160000, 160000, 80000)));  // back from about 169600
  ASSERT_EQ(sim_->WaitForFrames(2, 500), 2u);
  const double tSecond = LastFrameTime();
  Counts turned = sim_->Position(1);

  Bytes acks = client_.ReadFor(1500);
  EXPECT_EQ(ToHex(acks), "0D");  // only the second move is acknowledged
  std::vector<Record> replies = sim_->Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NEAR(replies[0].firstByteTime - tSecond, (turned.x - 160000.0) / kStepsPerS, 0.05);
  EXPECT_EQ(sim_->Position(1), (Counts{160000, 160000, 80000}));
}

struct ActionCase {
  char letter;
  Counts target;
};

class ActionLetterTest : public MotionTest, public ::testing::WithParamInterface<ActionCase> {};

// Home, work and centre each lie 9600 steps (0.2 s) from the start on one axis.
TEST_P(ActionLetterTest, DrivesToItsPositionAndAcknowledgesAtTheEnd) {
  SimConfig config;
  config.home = {150400, 160000, 80000};
  config.work = {160000, 169600, 80000};
  config.centre = {160000, 160000, 89600};
  StartWith(config);
  double t0 = Simulator::Now();
  Bytes ack = client_.Ask({static_cast<std::uint8_t>(GetParam().letter)}, 1, 1000);
  double took = Simulator::Now() - t0;
  EXPECT_EQ(ToHex(ack), "0D");
  EXPECT_GE(took, 0.19);
  EXPECT_LE(took, 0.40);
  EXPECT_EQ(Where(), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Letters, ActionLetterTest,
                         ::testing::Values(ActionCase{'H', {150400, 160000, 80000}},
                                           ActionCase{'Y', {160000, 169600, 80000}},
                                           ActionCase{'N', {160000, 160000, 89600}}),
                         [](const auto& info) { return std::string(1, info.param.letter); });

struct DelayedActionCase {
  char letter;
  bool ackAtEnd;
  Counts target;
};

class DelayedActionTest : public MotionTest,
                          public ::testing::WithParamInterface<DelayedActionCase> {};

// An action that sets off 0.5 s after its frame: the device stands still (and counts as moving)
// until then, then travels its 0.2 s; the acknowledgement comes at the end of it all, or at once.
// A move frame that follows is not delayed.
TEST_P(DelayedActionTest, StandsForTheDelayThenTravels) {
  const DelayedActionCase& c = GetParam();
  SimConfig config;
  config.ackAtEnd = c.ackAtEnd;
  config.actionStartDelayMs = 500;
  config.home = {150400, 160000, 80000};
  config.centre = {160000, 160000, 89600};
  StartWith(config);
  const Counts start{160000, 160000, 80000};
  ASSERT_TRUE(client_.Send({static_cast<std::uint8_t>(c.letter)}));
  ASSERT_EQ(sim_->WaitForFrames(1, 500), 1u);
  const double tAction = LastFrameTime();
  if (!c.ackAtEnd) {
    EXPECT_EQ(ToHex(client_.Read(1, 200)), "0D");
    ASSERT_EQ(sim_->Replies().size(), 1u);
    EXPECT_LT(sim_->Replies()[0].firstByteTime - tAction, 0.05);
  }

  SleepUntil(tAction + 0.35);
  EXPECT_TRUE(sim_->Moving(1));
  EXPECT_EQ(Where(), start);
  SleepUntil(tAction + 0.62);  // 0.1 s of travel: 4800 steps
  Counts mid = Where();
  EXPECT_FALSE(mid == start);
  EXPECT_FALSE(mid == c.target);

  if (c.ackAtEnd) {
    EXPECT_EQ(ToHex(client_.Read(1, 1000)), "0D");
    const std::vector<Record> replies = sim_->Replies();
    ASSERT_FALSE(replies.empty());
    EXPECT_NEAR(replies.back().firstByteTime - tAction, 0.7, 0.05);
  } else {
    SleepUntil(tAction + 0.75);
  }
  EXPECT_EQ(Where(), c.target);
  EXPECT_FALSE(sim_->Moving(1));

  ASSERT_TRUE(client_.Send(MoveFrame(160000, 160000, 80000)));  // 0.2 s back
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(sim_->Position(1) == c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DelayedActionTest,
    ::testing::Values(DelayedActionCase{'H', true, {150400, 160000, 80000}},
                      DelayedActionCase{'N', false, {160000, 160000, 89600}}),
    [](const auto& info) {
      return std::string(1, info.param.letter) + (info.param.ackAtEnd ? "AckAtEnd" : "AckAtOnce");
    });

TEST_F(MotionTest, InterruptStopsTheMoveAtOnce) {
  StartWith(SimConfig());
  ASSERT_TRUE(client_.Send(MoveFrame(208000, 160000, 80000)));  // 1 s
  ASSERT_EQ(sim_->WaitForFrames(1, 500), 1u);
  SleepUntil(LastFrameTime() + 0.3);
  EXPECT_EQ(ToHex(client_.Ask({0x03}, 1, 1000)), "0D");
  EXPECT_LT(sim_->Replies()[0].firstByteTime - LastFrameTime(), 0.05);
  EXPECT_FALSE(sim_->Moving(1));

  Counts stopped = Where();
  EXPECT_GT(stopped.x, 160000u + 10000u);
  EXPECT_LT(stopped.x, 160000u + 30000u);
  EXPECT_TRUE(client_.ReadFor(1000).empty());  // the stopped move is never acknowledged
  EXPECT_EQ(Where(), stopped);
}

TEST_F(MotionTest, StraightMoveSendsPacketsWhileItMovesThenFallsSilent) {
  StartWith(SimConfig());
  EXPECT_EQ(ToHex(client_.Ask({'O'}, 1)), "0D");
  Bytes s = {'S', 0x10};
  PutWord(s, 184000);  // 24000 steps: 0.5 s
  PutWord(s, 172000);  // half as far: a straight line arrives on every axis together
  PutWord(s, 80000);
  ASSERT_TRUE(client_.Send(s));
  ASSERT_EQ(sim_->WaitForFrames(2, 500), 2u);
  const double tStart = LastFrameTime();
  Bytes stream = client_.ReadFor(1100);  // the move and a silent half second after it

  ASSERT_EQ(stream.size() % 12, 0u);
  std::size_t packets = stream.size() / 12;
  EXPECT_GE(packets, 4u);
  EXPECT_LE(packets, 7u);
  std::uint32_t lastX = 160000;
  for (std::size_t p = 0; p < packets; ++p) {
    std::uint32_t x = WordAt(stream, 12 * p), y = WordAt(stream, 12 * p + 4);
    EXPECT_GE(x, lastX);
    EXPECT_NEAR((x - 160000.0) / 24000.0, (y - 160000.0) / 12000.0, 0.01) << "packet " << p;
    EXPECT_EQ(WordAt(stream, 12 * p + 8), 80000u);
    lastX = x;
  }
  EXPECT_EQ(WordAt(stream, stream.size() - 12), 184000u);
  EXPECT_EQ(WordAt(stream, stream.size() - 8), 172000u);

  // Packets come at the interval: never before their tick, and not long after it.
  std::vector<Record> replies = sim_->Replies();  // the O ack, then the packets
  ASSERT_GE(replies.size(), 5u);
  for (std::size_t k = 1; k + 1 < replies.size(); ++k) {
    double tick = tStart + 0.1 * static_cast<double>(k);
    EXPECT_GE(replies[k].firstByteTime, tick - 0.001) << "packet " << k;
    EXPECT_LE(replies[k].firstByteTime, tick + 0.08) << "packet " << k;
  }

  EXPECT_EQ(ToHex(client_.Ask({'F'}, 1)), "0D");
  EXPECT_EQ(Where(), (Counts{184000, 172000, 80000}));
}

TEST_F(MotionTest, KnobMovesADeviceNoCommandAskedFor) {
  SimConfig config;
  config.position[0] = {160000, 4800, 80000};
  StartWith(config);
  sim_->TurnKnob(1, 14400, -1000000, 0);  // X 0.3 s; Y clamped at 0
  sim_->TurnKnob(2, 0, 0, 4800);          // another device at the same time
  sim_->TurnKnob(0, 1, 1, 1);             // no such device: ignored
  sim_->TurnKnob(5, 1, 1, 1);
  EXPECT_TRUE(sim_->Moving(1));
  EXPECT_TRUE(sim_->Moving(2));
  EXPECT_TRUE(client_.ReadFor(100).empty());  // a hand move says nothing on the line

  Counts mid = Where();
  EXPECT_GT(mid.x, 160000u);
  EXPECT_LT(mid.x, 174400u);

  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(Where(), (Counts{174400, 0, 80000}));
  EXPECT_EQ(ToHex(client_.Ask({'I', 2}, 2)), "02 0D");
  EXPECT_EQ(Where(), (Counts{160000, 160000, 84800}));
  EXPECT_TRUE(client_.ReadFor(200).empty());
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Idle, and during a long move, the thread sleeps until something is due.
TEST_F(MotionTest, UsesNoProcessorTimeWhileWaiting) {
  StartWith(SimConfig());
  double cpu0 = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(ProcessCpuSeconds() - cpu0, 0.02);

  sim_->TurnKnob(1, 48000, 0, 0);  // 1 s
  cpu0 = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_TRUE(sim_->Moving(1));
  EXPECT_LT(ProcessCpuSeconds() - cpu0, 0.02);
}

}  // namespace
}  // namespace quaverton::sim::test
