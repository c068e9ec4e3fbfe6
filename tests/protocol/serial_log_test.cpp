// Serial log: line formats, what a straight move leaves out, one file shared by several units.
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "protocol_fixture.h"
#include "transport/serial_log.h"

namespace quaverton::testing {
namespace {

std::size_t CountOf(const std::vector<LogEntry>& log, LogEntry::Kind kind, int port) {
  std::size_t count = 0;
  for (const LogEntry& entry : log) count += entry.kind == kind && entry.port == port;
  return count;
}

std::size_t CountOf(const std::vector<LogEntry>& log, LogEntry::Kind kind) {
  std::size_t count = 0;
  for (const LogEntry& entry : log) count += entry.kind == kind;
  return count;
}

TEST_F(ProtocolTest, LogHoldsAPositionQueryAndAMoveLineByLine) {
  sim::SimConfig config;
  config.position[0] = {200000, 150000, 100000};
  config.speedUmPerS = 1e6;
  ControllerUnit& unit = *AddStation(3, config).unit;
  std::int32_t result[4];
  ASSERT_EQ(unit.Transact('C', nullptr, 0, result, 4), 14);
  const std::int32_t target[3] = {400000, 150000, 100000};
  ASSERT_EQ(unit.Transact('M', target, 3, nullptr, 0), 1);
  unit.line().LogText("X=25000.00 Y=9375.00 Z=6250.00\n");
  unit.line().LogFlush();

  const std::vector<LogEntry> log = Log();
  ASSERT_EQ(log.size(), 7u) << LogText();
  EXPECT_EQ(log[0].kind, LogEntry::kHeader) << log[0].text;
  EXPECT_EQ(log[1].kind, LogEntry::kEmpty);
  const LogEntry::Kind kinds[] = {LogEntry::kFrame, LogEntry::kReply, LogEntry::kFrame,
                                  LogEntry::kReply};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(log[2 + i].kind, kinds[i]) << log[2 + i].text;
    EXPECT_EQ(log[2 + i].port, 3);
  }
  EXPECT_EQ(log[2].bytes, Hex("43"));
  ASSERT_EQ(log[3].bytes.size(), 14u);
  EXPECT_EQ(std::vector<std::uint8_t>(log[3].bytes.begin(), log[3].bytes.begin() + 13),
            Hex("01 40 0D 03 00 F0 49 02 00 A0 86 01 00"));
  EXPECT_EQ(log[4].bytes, Hex("4D 80 1A 06 00 F0 49 02 00 A0 86 01 00"));
  EXPECT_EQ(log[5].bytes.size(), 1u);
  EXPECT_EQ(log[6].text, "X=25000.00 Y=9375.00 Z=6250.00");

  // Stamps count from construction; a frame's stamp is taken before its paced write, so the
  // move's acknowledgement is stamped at least the 12 byte pauses later.
  EXPECT_LT(log[2].seconds, 1.0);
  EXPECT_LE(log[2].seconds, log[3].seconds);
  EXPECT_LE(log[3].seconds, log[4].seconds);
  EXPECT_GE(log[5].seconds - log[4].seconds, 0.12);
}

TEST_F(ProtocolTest, StraightMoveLogsItsFramesButNotTheDrain) {
  ControllerUnit& unit = *AddStation(5).unit;  // 3000 µm/s: the move below lasts about 0.5 s
  UnitTestAccess::StraightLine(unit).store(1);
  const std::int32_t target[3] = {184000, 160000, 80000};
  EXPECT_EQ(unit.Transact('M', target, 3, nullptr, 0), 1);
  EXPECT_FALSE(unit.line().StraightMoveActive());
  EXPECT_TRUE(unit.line().LogEnabled());
  unit.line().LogFlush();  // a move's lines go out with its target line, which IssueMove adds
  // The controller did send progress packets between the O and F acknowledgements.
  ASSERT_GE(Sim().Replies().size(), 4u);

  std::vector<LogEntry> lines = Log();
  ASSERT_GE(lines.size(), 2u) << LogText();
  lines.erase(lines.begin(), lines.begin() + 2);  // header and its empty line
  ASSERT_EQ(lines.size(), 5u) << LogText();
  EXPECT_EQ(lines[0].kind, LogEntry::kFrame);
  EXPECT_EQ(lines[0].bytes, Hex("4F"));
  EXPECT_EQ(lines[1].kind, LogEntry::kReply);
  EXPECT_EQ(lines[2].kind, LogEntry::kFrame);
  EXPECT_EQ(lines[2].bytes.size(), 14u);
  EXPECT_EQ(lines[3].kind, LogEntry::kFrame);
  EXPECT_EQ(lines[3].bytes, Hex("46"));
  EXPECT_EQ(lines[4].kind, LogEntry::kReply);
}

// A move's acknowledgement comes when the move ends. One that came after the module stopped
// waiting is read off before the next frame and logged as a late reply naming the move's frame;
// a move the controller never acknowledged leaves none, so the log tells the two apart.
TEST_F(ProtocolTest, LateAcknowledgementIsAReplyLineOfItsOwn) {
  struct Case {
    const char* name;
    std::uint8_t silentLetter;
    bool late;
  };
  const Case cases[] = {{"acknowledged after the wait", 0, true},
                        {"never acknowledged", 'M', false}};
  int com = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station& station = AddStation(com++);  // 3000 µm/s: the move below takes 3 s
    ControllerUnit& unit = *station.unit;
    sim::Faults faults;
    faults.silentLetter = c.silentLetter;
    station.sim->SetFaults(faults);
    const std::int32_t target[3] = {16000, 160000, 80000};  // 144000 steps in X
    EXPECT_EQ(unit.Transact('M', target, 3, nullptr, 0), 0);
    unit.line().LogFlush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the move ends meanwhile
    std::int32_t result[4];
    EXPECT_EQ(unit.Transact('C', nullptr, 0, result, 4), 14);
    EXPECT_EQ(result[1], 16000);

    std::vector<LogEntry> lines;  // this unit's: those after the last header
    for (const LogEntry& entry : Log()) {
      if (entry.kind == LogEntry::kHeader) lines.clear();
      if (entry.kind != LogEntry::kHeader && entry.kind != LogEntry::kEmpty) lines.push_back(entry);
    }
    std::vector<LogEntry::Kind> kinds = {LogEntry::kFrame, LogEntry::kTimeout};
    if (c.late) kinds.push_back(LogEntry::kLateReply);
    kinds.insert(kinds.end(), {LogEntry::kFrame, LogEntry::kReply});
    ASSERT_EQ(lines.size(), kinds.size()) << LogText();
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(lines[i].kind, kinds[i]) << i;
    if (c.late) {
      EXPECT_EQ(lines[2].bytes, Hex("0D"));
      EXPECT_EQ(lines[2].lateFor, lines[0].seconds);  // the move's frame, by its stamp
      EXPECT_GE(lines[2].seconds, lines[0].seconds + 3.0);
    }
  }
}

TEST_F(ProtocolTest, UnitsOpenAtOnceShareOneLogWithEveryLineWhole) {
  { std::ofstream(LogPath()) << "left over from an earlier session\n"; }
  ControllerUnit& first = *AddStation(5).unit;
  std::int32_t result[4];
  ASSERT_EQ(first.Transact('C', nullptr, 0, result, 4), 14);
  const std::string beforeSecond = LogText();
  EXPECT_EQ(beforeSecond.find("left over"), std::string::npos);  // the first unit rewrote it

  ControllerUnit& second = *AddStation(6).unit;
  constexpr int kPolls = 25;
  auto poll = [](ControllerUnit* unit) {
    for (int i = 0; i < kPolls; ++i) unit->UpdateCurrentPosition(false);
  };
  std::thread a(poll, &first);
  std::thread b(poll, &second);
  a.join();
  b.join();

  const std::string text = LogText();
  EXPECT_EQ(text.compare(0, beforeSecond.size(), beforeSecond), 0)
      << "the second unit emptied the file";
  const std::vector<LogEntry> log = ParseLog(text);
  for (const LogEntry& entry : log) {
    EXPECT_NE(entry.kind, LogEntry::kUnknown) << "broken line: " << entry.text;
    if (entry.kind == LogEntry::kReply) {
      EXPECT_EQ(entry.bytes.size(), 14u) << entry.text;
    }
  }
  EXPECT_EQ(CountOf(log, LogEntry::kHeader), 2u);
  EXPECT_EQ(CountOf(log, LogEntry::kFrame, 5), kPolls + 1u);
  EXPECT_EQ(CountOf(log, LogEntry::kReply, 5), kPolls + 1u);
  EXPECT_EQ(CountOf(log, LogEntry::kFrame, 6), std::size_t{kPolls});
  EXPECT_EQ(CountOf(log, LogEntry::kReply, 6), std::size_t{kPolls});

  // With the last unit gone the file is closed, each unit's close its last line. The next unit's
  // header reaches the file even though it never talks to a controller, after the session before,
  // which a unit that talks to no controller leaves as it was.
  TearDown();
  const std::string closed = LogText();
  const std::vector<LogEntry> all = ParseLog(closed);
  EXPECT_EQ(CountOf(all, LogEntry::kClose, 5), 1u);
  EXPECT_EQ(CountOf(all, LogEntry::kClose, 6), 1u);
  { ControllerUnit alone; }
  const std::string after = LogText();
  EXPECT_EQ(after.compare(0, closed.size(), closed), 0);
  const std::vector<LogEntry> fresh = ParseLog(after.substr(closed.size()));
  ASSERT_EQ(fresh.size(), 2u) << after;
  EXPECT_EQ(fresh[0].kind, LogEntry::kHeader);
}

TEST_F(ProtocolTest, UnitWorksWithoutALogThatCannotBeOpened) {
  SetProfileFolder(profileFolder_.Path() + "/missing");
  ControllerUnit& unit = *AddStation(5).unit;
  EXPECT_FALSE(unit.line().HasLog());
  EXPECT_FALSE(unit.line().LogEnabled());
  std::int32_t result[4];
  EXPECT_EQ(unit.Transact('C', nullptr, 0, result, 4), 14);
  EXPECT_EQ(result[1], 160000);

  // A unit constructed later tries again and gets a log.
  SetProfileFolder(profileFolder_.Path());
  ControllerUnit& later = *AddStation(6).unit;
  EXPECT_TRUE(later.line().HasLog());
  EXPECT_EQ(later.Transact('C', nullptr, 0, result, 4), 14);
  const std::vector<LogEntry> log = Log();
  EXPECT_EQ(CountOf(log, LogEntry::kHeader), 1u);
  EXPECT_EQ(CountOf(log, LogEntry::kFrame, 6), 1u);
  EXPECT_EQ(CountOf(log, LogEntry::kFrame, 5), 0u);
}

}  // namespace
}  // namespace quaverton::testing
