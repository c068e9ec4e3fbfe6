// Command transaction against the simulated controller: frames, reply lengths, decoding, limits.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol_fixture.h"
#include "support/simulated_controller.h"

namespace quaverton::testing {
namespace {

std::vector<std::uint8_t> Bytes(const sim::Record& record) { return record.bytes; }

// --- frames ---------------------------------------------------------------------------------------

struct FrameCase {
  const char* name;
  double firmware;
  int straightLine;
  int straightSpeed;
  std::uint8_t letter;
  std::vector<std::int32_t> operands;
  std::vector<std::string> frames;  // every frame the controller receives, in order
};

// Straight-move targets close to where the device stands (160000, 160000, 80000), so that the
// move is over within the first drain window.
const char* const kNear = "64 71 02 00 00 71 02 00 80 38 01 00";
const std::vector<std::int32_t> kNearTarget = {160100, 160000, 80000};

// Named in test output by its row name, not by its bytes.
void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class FrameTest : public ProtocolTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, GoesOutAsTheseFrames) {
  const FrameCase& c = GetParam();
  ControllerUnit& unit = *AddStation(5, FastConfig(), c.firmware).unit;
  UnitTestAccess::StraightLine(unit).store(c.straightLine);
  UnitTestAccess::StraightSpeed(unit).store(c.straightSpeed);
  unit.Transact(c.letter, c.operands.empty() ? nullptr : c.operands.data(),
                static_cast<std::uint32_t>(c.operands.size()), nullptr, 0);
  const std::vector<sim::Record> frames = Sim().Frames();
  ASSERT_EQ(frames.size(), c.frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(Bytes(frames[i]), Hex(c.frames[i])) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transaction, FrameTest,
    ::testing::Values(
        FrameCase{"MoveWords", 3.0, 0, 0, 'M', {1000, 2000, 3000},
                  {"4D E8 03 00 00 D0 07 00 00 B8 0B 00 00"}},
        FrameCase{"SelectDevice", 3.0, 0, 0, 'I', {3}, {"49 03"}},
        FrameCase{"SelectWithoutOperandGoesAlone", 3.0, 0, 0, 'I', {}, {"49"}},
        FrameCase{"MoveWithTwoOperandsGoesAlone", 3.0, 0, 0, 'M', {1000, 2000}, {"4D"}},
        FrameCase{"StraightSpeed0", 3.0, 1, 0, 'M', kNearTarget,
                  {"4F", std::string("53 10 ") + kNear, "46"}},
        FrameCase{"StraightSpeed16", 3.0, 1, 16, 'M', kNearTarget,
                  {"4F", std::string("53 00 ") + kNear, "46"}},
        FrameCase{"StraightSpeed17", 3.0, 1, 17, 'M', kNearTarget,
                  {"4F", std::string("53 FF ") + kNear, "46"}},
        FrameCase{"StraightNeedsFirmware3", 2.99, 1, 0, 'M', kNearTarget,
                  {std::string("4D ") + kNear}},
        FrameCase{"StraightOffWhenNegative", 3.0, -1, 0, 'M', kNearTarget,
                  {std::string("4D ") + kNear}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, FrameBytesArePacedTenMillisecondsApart) {
  AddStation(5, FastConfig());
  const std::int32_t target[3] = {1000, 2000, 3000};
  Unit().Transact('M', target, 3, nullptr, 0);
  const std::vector<sim::Record> frames = Sim().Frames();
  ASSERT_EQ(frames.size(), 1u);
  const std::vector<double>& times = frames[0].byteTimes;
  ASSERT_EQ(times.size(), 13u);
  // Arrival times can only bunch up when the simulator is scheduled late, so the span and the
  // typical gap show the pacing; single gaps are not trusted on a shared machine.
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_GE(gaps[gaps.size() / 2], 0.009);
  EXPECT_GE(times.back() - times.front(), 0.110);
}

// --- reply lengths and time limits -------------------------------------------------------------

struct ReplyCase {
  const char* name;
  double firmware;              // the unit's idea of the firmware
  std::uint8_t simMajor;        // the simulator's generation
  int truncateBy;               // the simulator's reply comes this many bytes short
  std::uint8_t letter;
  std::vector<std::int32_t> operands;
  std::int32_t received;        // what Transact returns
  bool waitsOut;                // the reply stays short, so the 2000 ms limit runs out
  std::vector<std::int32_t> result;  // decoded, when not empty
};

// Named in test output by its row name, not by its bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ReplyTest : public ProtocolTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, AwaitsTheReplyLengthOfItsLetter) {
  const ReplyCase& c = GetParam();
  sim::SimConfig config;
  config.firmwareMajor = c.simMajor;
  AddStation(5, config, c.firmware);
  sim::Faults faults;
  faults.truncateBy = c.truncateBy;
  Sim().SetFaults(faults);

  std::int32_t result[4] = {-7, -7, -7, -7};
  std::int32_t received = -1;
  const double seconds = SecondsOf([&] {
    received = Unit().Transact(c.letter, c.operands.empty() ? nullptr : c.operands.data(),
                               static_cast<std::uint32_t>(c.operands.size()), result, 4);
  });
  EXPECT_EQ(received, c.received);
  if (c.waitsOut) {
    // The budget, at most one 400 ms read slice past it, the 60 ms pause, and slack.
    EXPECT_GE(seconds, 2.0 + 0.06);
    EXPECT_LT(seconds, 2.0 + 0.4 + 0.06 + 0.5);
  } else {
    EXPECT_LT(seconds, 1.0);
  }
  if (!c.result.empty()) {
    EXPECT_EQ(std::vector<std::int32_t>(result, result + 4), c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transaction, ReplyTest,
    ::testing::Values(
        ReplyCase{"SelectOldGenerationOneByte", 1.0, 1, 0, 'I', {2}, 1, false, {}},
        ReplyCase{"SelectNewGenerationTwoBytes", 3.0, 3, 0, 'I', {2}, 2, false, {}},
        ReplyCase{"SelectNewGenerationShort", 3.0, 3, 1, 'I', {2}, 1, true, {}},
        ReplyCase{"PositionOldGeneration13Bytes", 1.0, 1, 0, 'C', {}, 13, false,
                  {1, 160000, 160000, 80000}},
        // One byte short cannot be told from a shifted reply: counted, but no position.
        ReplyCase{"PositionNewGenerationShort", 3.0, 3, 1, 'C', {}, 13, true, {0, 0, 0, 0}},
        ReplyCase{"PositionOldGenerationShort", 1.0, 1, 1, 'C', {}, 12, true, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilentCase {
  const char* name;
  std::uint8_t letter;
  double limitSeconds;
};

// Named in test output by its row name, not by its bytes.
void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

class SilentTest : public ProtocolTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentTest, NoReplyReturnsZeroAfterTheLimit) {
  const SilentCase& c = GetParam();
  AddStation(5);
  sim::Faults faults;
  faults.silentLetter = c.letter;
  Sim().SetFaults(faults);

  std::int32_t result[4] = {-7, -7, -7, -7};
  std::int32_t received = -1;
  const double seconds =
      SecondsOf([&] { received = Unit().Transact(c.letter, nullptr, 0, result, 4); });
  EXPECT_EQ(received, 0);
  EXPECT_EQ(std::vector<std::int32_t>(result, result + 4), std::vector<std::int32_t>(4, 0));
  EXPECT_GE(seconds, c.limitSeconds + 0.06);
  // The limit holds on the wall clock to within one empty read of the port (70 ms); then the
  // discard before the write (20 ms), the pause and a little scheduling slack.
  EXPECT_LT(seconds, c.limitSeconds + 0.07 + 0.02 + 0.06 + 0.1);

  // The receive that collected nothing writes no reply line but marks the time-out, and both
  // lines are in the file already (flushed).
  const std::vector<LogEntry> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].kind, LogEntry::kFrame);
  EXPECT_EQ(log[log.size() - 2].bytes, std::vector<std::uint8_t>{c.letter});
  EXPECT_EQ(log.back().kind, LogEntry::kTimeout);
}

INSTANTIATE_TEST_SUITE_P(Transaction, SilentTest,
                         ::testing::Values(SilentCase{"Position", 'C', 2.0},
                                           SilentCase{"Home", 'H', 10.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, LetterOutsideTheTableIsWrittenAndNothingRead) {
  AddStation(5);
  std::int32_t result[2] = {-7, -7};
  std::int32_t received = -1;
  const double seconds = SecondsOf([&] { received = Unit().Transact('Z', nullptr, 0, result, 2); });
  EXPECT_EQ(received, 0);
  EXPECT_EQ(result[0], 0);
  EXPECT_EQ(result[1], 0);
  EXPECT_GE(seconds, 0.06);  // the pause after every transaction
  EXPECT_LT(seconds, 0.5);   // but no wait for a reply
  ASSERT_EQ(Sim().Frames().size(), 1u);
  EXPECT_EQ(Sim().Frames()[0].bytes, std::vector<std::uint8_t>{'Z'});
  // Nothing was awaited, so nothing timed out.
  const std::vector<LogEntry> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, LogEntry::kFrame);
}

TEST_F(ProtocolTest, ReadFailureEndsTheReceiveAtOnce) {
  AddStation(5);
  Sim().DropLine();  // the cable pulled: neither the port nor a reopened one can be read
  std::int32_t result[4] = {-7, -7, -7, -7};
  std::int32_t received = -1;
  const double seconds =
      SecondsOf([&] { received = Unit().Transact('C', nullptr, 0, result, 4); });
  EXPECT_EQ(received, 0);
  EXPECT_EQ(result[0], 0);
  EXPECT_LT(seconds, 1.5);  // not the 2 s budget
  // The frame line shows what was meant to go out; a failed read is no time-out.
  const std::vector<LogEntry> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].kind, LogEntry::kFrame);
  EXPECT_EQ(log.back().kind, LogEntry::kSerialError);
}

// A pulled cable: the first failed exchange is logged, the ones after it are not (a poller would
// write several lines a second), and the first frame that goes out again says how long the line
// was down.
TEST_F(ProtocolTest, LineThatStaysDownIsLoggedOnceThenWhenItIsBack) {
  AddStation(5);
  std::int32_t result[4];
  ASSERT_EQ(Unit().Transact('C', nullptr, 0, result, 4), 14);
  Sim().DropLine();
  const auto down = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Unit().Transact('C', nullptr, 0, result, 4), 0);
  EXPECT_TRUE(Unit().line().WriteFailed());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Sim().RestoreLine();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
  ASSERT_EQ(Unit().Transact('C', nullptr, 0, result, 4), 14);
  EXPECT_FALSE(Unit().line().WriteFailed());

  std::vector<LogEntry> log = Log();
  ASSERT_GE(log.size(), 2u);
  log.erase(log.begin(), log.begin() + 2);  // the header and its empty line
  ASSERT_EQ(log.size(), 7u) << LogText();
  const LogEntry::Kind kinds[] = {LogEntry::kFrame, LogEntry::kReply,       LogEntry::kFrame,
                                  LogEntry::kSerialError, LogEntry::kUnknown, LogEntry::kFrame,
                                  LogEntry::kReply};
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].kind, kinds[i]) << log[i].text;
  double downFor = -1.0;
  ASSERT_EQ(std::sscanf(log[4].text.c_str(), "$ Line back on COM5 after %lf s down", &downFor), 1)
      << log[4].text;
  EXPECT_GE(downFor, 0.5);
  EXPECT_LE(downFor, seconds + 0.1);
}

// --- decoding --------------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  double firmware;
  std::uint8_t simMajor;
  std::uint8_t letter;
  std::vector<std::int32_t> operands;
  std::uint32_t entries;
  std::vector<std::int32_t> result;  // all six entries: those past `entries` must stay untouched
};

TEST_F(ProtocolTest, RepliesDecodeByTheirLayout) {
  // Device 2 active at (1600, 3200, 16), device 3 selected as far as the unit knows: only the
  // old generation takes the device from the unit.
  const DecodeCase cases[] = {
      {"position, new layout", 3.0, 3, 'C', {}, 6, {2, 1600, 3200, 16, 0, 0}},
      {"position, old layout", 1.0, 1, 'C', {}, 4, {3, 1600, 3200, 16, -7, -7}},
      {"devices, full", 3.0, 3, 'U', {}, 5, {2, 1, 1, 0, 0, -7}},
      {"devices, 4 entries: byte-wise", 3.0, 3, 'U', {}, 4, {2, 1, 1, 0, -7, -7}},
      {"version", 3.0, 3, 'K', {}, 3, {2, 0x30, 3, -7, -7, -7}},
      {"version, 2 entries: byte-wise", 3.0, 3, 'K', {}, 2, {2, 0x30, -7, -7, -7, -7}},
      // Byte-wise stops at the bytes that came: the rest of the buffer is no reply.
      {"select, more entries than bytes", 3.0, 3, 'I', {1}, 4, {1, 0x0D, 0, 0, -7, -7}},
  };
  int com = 10;
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimConfig config;
    config.firmwareMajor = c.simMajor;
    config.activeDevice = 2;
    config.position[1] = {1600, 3200, 16};
    ControllerUnit& unit = *AddStation(com++, config, c.firmware).unit;
    UnitTestAccess::ActiveDevice(unit).store(3);
    std::int32_t result[6] = {-7, -7, -7, -7, -7, -7};
    EXPECT_GT(unit.Transact(c.letter, c.operands.empty() ? nullptr : c.operands.data(),
                            static_cast<std::uint32_t>(c.operands.size()), result, c.entries),
              0);
    EXPECT_EQ(std::vector<std::int32_t>(result, result + 6), c.result);
  }
}

}  // namespace
}  // namespace quaverton::testing
