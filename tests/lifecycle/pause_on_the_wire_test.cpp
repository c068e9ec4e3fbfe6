// Commands and the poller taking turns on the line, as the controller sees them: one exchange at
// a time, the transaction pause after every reply, and a command only once the poller has parked.
// The poller parks between cycles, and a command's pause ends the rest that follows its position
// query, so a command comes no later after a position reply than the poller's next query would
// have; the poller's own queries keep their interval.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "unit_on_sim.h"

namespace quaverton::testing {
namespace {

constexpr double kPauseS = 0.060;  // after every transaction
// How much later the simulator may stamp one frame's first byte than another's.
constexpr double kStampSlackS = 0.010;
constexpr int kRounds = 12;

bool IsQuery(const sim::Record& frame) { return !frame.bytes.empty() && frame.bytes[0] == 'C'; }

// Index of the reply to frames[k]: the first one sent after its last byte.
std::size_t ReplyTo(const std::vector<sim::Record>& replies, const sim::Record& frame,
                    std::size_t from) {
  while (from < replies.size() && replies[from].firstByteTime < frame.lastByteTime) ++from;
  return from;
}

class PauseOnTheWireTest : public UnitOnSim {};

TEST_F(PauseOnTheWireTest, CommandsTakeThePlaceOfAPollBetweenCycles) {
  sim::SimConfig config = Config(3, 0x30, {1, 2}, 1);
  config.speedUmPerS = 1.0e6;  // moves end at once
  QUAVERTON_START_SIM(simulator, config);
  ControllerUnit& u = NewUnit();
  ASSERT_EQ(u.Open(kCom), 0);

  // The poller's own cadence first: from a position reply to the next query, left alone.
  simulator->ClearRecords();
  ASSERT_GE(simulator->WaitForFrames(6, 3000), 6u);
  double pollAfterReplyS = 1.0;
  {
    const std::vector<sim::Record> frames = simulator->Frames();
    const std::vector<sim::Record> replies = simulator->Replies();
    std::size_t r = 0;
    for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
      r = ReplyTo(replies, frames[k], r);
      ASSERT_LT(r, replies.size());
      pollAfterReplyS =
          std::min(pollAfterReplyS, frames[k + 1].firstByteTime - replies[r].lastByteTime);
    }
  }
  ASSERT_GT(pollAfterReplyS, kPauseS);

  // Commands at random moments of the poller's cycle: in its query, in its pause, in its rest.
  simulator->ClearRecords();
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> waitMs(0, 200);
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(random)));
    switch (round % 3) {
      case 0: EXPECT_EQ(u.SetCurrentDevice(1), 0); break;
      case 1: EXPECT_EQ(u.CommandInterrupt(), 1); break;
      default: EXPECT_EQ(u.SetCurrentPosition(1, 1000.0 + round, 2000.0, 500.0), 0); break;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::vector<sim::Record> frames = simulator->Frames();
  const std::vector<sim::Record> replies = simulator->Replies();
  std::size_t r = 0;
  int commandsAfterAPoll = 0;
  for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
    const sim::Record& frame = frames[k];
    const sim::Record& next = frames[k + 1];
    r = ReplyTo(replies, frame, r);
    ASSERT_LT(r, replies.size()) << "frame " << k << " " << sim::ToHex(frame.bytes);
    const sim::Record& reply = replies[r];
    ASSERT_LT(reply.lastByteTime, next.firstByteTime)
        << "frame " << k + 1 << " " << sim::ToHex(next.bytes) << " came before the reply to "
        << sim::ToHex(frame.bytes);
    const double quietS = next.firstByteTime - reply.lastByteTime;
    EXPECT_GE(quietS, kPauseS) << "frame " << k + 1 << " " << sim::ToHex(next.bytes);
    if (IsQuery(frame) && IsQuery(next)) {
      EXPECT_GE(quietS, pollAfterReplyS - kStampSlackS)
          << "query " << k + 1 << " came " << quietS * 1000.0
          << " ms after a position reply; the poller's interval gives "
          << pollAfterReplyS * 1000.0 << " ms";
    }
    if (IsQuery(frame) && !IsQuery(next)) {
      ++commandsAfterAPoll;
      // Some scheduling slack besides the stamps: the command wakes from its pause check.
      EXPECT_LE(quietS, pollAfterReplyS + kStampSlackS + 0.010)
          << "command " << sim::ToHex(next.bytes) << " came " << quietS * 1000.0
          << " ms after a position reply; the poller's next query comes "
          << pollAfterReplyS * 1000.0 << " ms after one";
    }
  }
  // Most commands find the poller polling: the check above has something to judge.
  EXPECT_GE(commandsAfterAPoll, kRounds / 2);
}

}  // namespace
}  // namespace quaverton::testing
