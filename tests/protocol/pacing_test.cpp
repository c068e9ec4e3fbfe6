// The pacing of transactions as the controller sees it, on the simulator's records rather than
// the module's clock: the pause after every transaction, and the pause after each byte of a
// frame, the last one included. The records stamp a reply before it is written and a frame's
// bytes as they arrive, so a gap from a reply to a frame can only come out longer; only a late
// stamp on a frame's byte can shorten the gap that starts there.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol_fixture.h"
#include "support/simulated_controller.h"

namespace quaverton::testing {
namespace {

constexpr double kPauseS = 0.060;          // after every transaction
constexpr double kBytePauseS = 0.010;      // after every byte of a frame of two or more
constexpr double kEmptyReadS = 0.020;      // a read that finds nothing gives up after this,
constexpr double kEmptyReadRestS = 0.050;  // and the receive rests this long after it
constexpr double kReadGapS = 0.001;        // between two reads of one receive
// How late the simulator may stamp a frame's byte: its thread may wake that late on a machine
// busy with the other suites (seen: 10 ms). Still far short of a missing pause (60 ms).
constexpr double kLateStampS = 0.015;

bool Unanswered(const sim::Record& frame) { return frame.bytes == std::vector<std::uint8_t>{'Z'}; }

// Every frame comes at least the pause after the reply before it. A letter the controller never
// answers is awaited by no receive, so what follows it is the pause and the next write's discard
// of stale input (one empty read) alone: nothing else can stand in for a missing pause there.
TEST_F(ProtocolTest, NextFrameComesThePauseAfterEveryTransaction) {
  AddStation(5, FastConfig());
  ControllerUnit& unit = Unit();
  const std::int32_t one = 1;
  const std::int32_t target[3] = {161000, 159000, 80500};
  std::int32_t result[6];
  for (int round = 0; round < 2; ++round) {
    unit.Transact('C', nullptr, 0, result, 4);
    unit.Transact('Z', nullptr, 0, nullptr, 0);
    unit.Transact('I', &one, 1, result, 2);
    unit.Transact('Z', nullptr, 0, nullptr, 0);
    unit.Transact('M', target, 3, nullptr, 0);
    unit.Transact('Z', nullptr, 0, nullptr, 0);
    unit.Transact('K', nullptr, 0, result, 3);
    unit.Transact(0x03, nullptr, 0, nullptr, 0);
  }
  unit.Transact('U', nullptr, 0, result, 5);

  const std::vector<sim::Record> frames = Sim().Frames();
  const std::vector<sim::Record> replies = Sim().Replies();
  ASSERT_EQ(frames.size(), 17u);
  ASSERT_EQ(replies.size(), 11u);
  std::size_t r = 0;
  std::vector<double> afterUnansweredS;
  for (std::size_t k = 0; k + 1 < frames.size(); ++k) {
    const sim::Record& next = frames[k + 1];
    if (Unanswered(frames[k])) {
      const double quiet = next.firstByteTime - frames[k].lastByteTime;
      EXPECT_GE(quiet, kPauseS + kEmptyReadS - kLateStampS)
          << "frame " << k + 1 << " " << sim::ToHex(next.bytes) << " after an unanswered one";
      afterUnansweredS.push_back(quiet);
      continue;
    }
    ASSERT_LT(r, replies.size());
    const sim::Record& reply = replies[r++];
    ASSERT_GE(reply.firstByteTime, frames[k].lastByteTime) << "reply " << r - 1;
    EXPECT_GE(next.firstByteTime - reply.lastByteTime, kPauseS)
        << "frame " << k + 1 << " " << sim::ToHex(next.bytes) << " after the reply "
        << sim::ToHex(reply.bytes);
  }
  // Nor much longer: the pause is a fixed one, with room for a busy machine.
  ASSERT_EQ(afterUnansweredS.size(), 6u);
  std::nth_element(afterUnansweredS.begin(), afterUnansweredS.begin() + 3, afterUnansweredS.end());
  EXPECT_LT(afterUnansweredS[3], kPauseS + kEmptyReadS + 0.040);
}

// A select is two bytes, each followed by its pause, so from one select's first byte to the
// next one's come two byte pauses, the receive (its reply is there already, so it ends with one
// empty read and its rest), the read gap, the transaction pause and the next write's discard.
// Summed over a run of selects, a missing pause of 10 ms a select stands out of any scheduling
// noise; only the first frame's stamp can shorten the sum.
TEST_F(ProtocolTest, SelectFramesFollowOneAnotherNoSoonerThanTheirPauses) {
  AddStation(5, FastConfig());
  ControllerUnit& unit = Unit();
  constexpr int kSelects = 16;
  const std::int32_t one = 1;
  for (int i = 0; i < kSelects; ++i) ASSERT_EQ(unit.Transact('I', &one, 1, nullptr, 0), 2);

  const std::vector<sim::Record> frames = Sim().Frames();
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kSelects));
  for (const sim::Record& frame : frames) ASSERT_EQ(frame.byteTimes.size(), 2u);
  const double perSelect = 2 * kBytePauseS + kEmptyReadS + kEmptyReadRestS + kReadGapS +
                           kPauseS + kEmptyReadS;
  const double span = frames.back().firstByteTime - frames.front().firstByteTime;
  EXPECT_GE(span, (kSelects - 1) * perSelect - kLateStampS)
      << "per select " << span / (kSelects - 1) * 1000.0 << " ms";
}

}  // namespace
}  // namespace quaverton::testing
