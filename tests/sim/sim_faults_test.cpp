// Injected faults, each on its own: silence, short and long replies, garbage, delay, bad U/K
// replies, and the line dropping and coming back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "raw_client.h"

namespace quaverton::sim::test {
namespace {

constexpr const char* kK = "01 30 03 0D";
constexpr const char* kU = "02 01 01 00 00 0D";
constexpr const char* kC = "01 00 71 02 00 00 71 02 00 80 38 01 00 0D";

struct FaultCase {
  const char* name;
  Faults faults;
  Bytes first;        // sent, then its reply read
  const char* firstReply;
  Bytes second;       // sent after the first: shows what the fault leaves alone
  const char* secondReply;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

Faults With(void (*set)(Faults&)) {
  Faults f;
  set(f);
  return f;
}

const FaultCase kFaultCases[] = {
    {"silent", With([](Faults& f) { f.silent = true; }), {'C'}, "", {'K'}, ""},
    {"silent_to_one_letter", With([](Faults& f) { f.silentLetter = 'C'; }), {'C'}, "", {'K'}, kK},
    {"silent_to_I", With([](Faults& f) { f.silentLetter = 'I'; }), {'I', 2}, "", {'K'}, "02 30 03 0D"},
    {"truncated", With([](Faults& f) { f.truncateBy = 3; }), {'C'},
     "01 00 71 02 00 00 71 02 00 80 38", {'K'}, "01"},
    {"truncated_to_nothing", With([](Faults& f) { f.truncateBy = 20; }), {'C'}, "", {'I', 1}, ""},
    {"too_long", With([](Faults& f) { f.extraBytes = 2; }), {'K'}, "01 30 03 0D EE EE", {'O'},
     "0D EE EE"},
    {"garbage_once", With([](Faults& f) { f.garbage = {0xAA, 0xBB}; }), {'K'}, "AA BB 01 30 03 0D",
     {'K'}, kK},
    {"u_count_zero", With([](Faults& f) { f.uCountZero = true; }), {'U'}, "00 01 01 00 00 0D", {'K'},
     kK},
    {"k_active_zero", With([](Faults& f) { f.kActiveZero = true; }), {'K'}, "00 30 03 0D", {'U'}, kU},
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, ChangesOnlyWhatItImitates) {
  const FaultCase& c = GetParam();
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));
  sim.SetFaults(c.faults);

  EXPECT_EQ(ToHex(client.Ask(c.first, 32, 400)), c.firstReply);
  EXPECT_EQ(ToHex(client.Ask(c.second, 32, 400)), c.secondReply);
  EXPECT_EQ(sim.Frames().size(), 2u);  // silence is not deafness: every frame is still taken

  sim.SetFaults(Faults());
  int device = sim.ActiveDevice();
  EXPECT_EQ(ToHex(client.Ask({'C'}, 32, 400)), ToHex(PositionReply(3, device, sim.Position(device))))
      << "healthy again once the fault is off";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultTest, GarbageIsSentOnceAndThenCleared) {
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  Faults f;
  f.garbage = {0x55, 0x00};
  sim.SetFaults(f);
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));
  EXPECT_EQ(ToHex(client.Ask({'O'}, 3, 400)), "55 00 0D");
  EXPECT_TRUE(sim.GetFaults().garbage.empty());
}

TEST(FaultTest, DelayHoldsEveryReplyBack) {
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  Faults f;
  f.delayMs = 300;
  sim.SetFaults(f);
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));
  struct Exchange {
    Bytes frame;
    std::string reply;
  };
  for (const Exchange& e : {Exchange{{'K'}, kK}, Exchange{{'O'}, "0D"}}) {
    double t0 = Simulator::Now();
    EXPECT_TRUE(client.Ask(e.frame, 1, 250).empty());
    Bytes rest = client.Read(e.reply.size() / 3 + 1, 600);
    double took = Simulator::Now() - t0;
    EXPECT_EQ(ToHex(rest), e.reply);
    EXPECT_GE(took, 0.29);
    EXPECT_LE(took, 0.50);
  }
}

// The acknowledgement at the end of a move keeps its own delay on top of the move.
TEST(FaultTest, DelayAddsToAnAcknowledgementAtTheEndOfAMove) {
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  Faults f;
  f.delayMs = 300;
  sim.SetFaults(f);
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));
  double t0 = Simulator::Now();
  EXPECT_EQ(ToHex(client.Ask(MoveFrame(169600, 160000, 80000), 1, 1500)), "0D");  // 0.2 s move
  double took = Simulator::Now() - t0;
  EXPECT_GE(took, 0.49);
  EXPECT_LE(took, 0.75);
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quaverton-sim-test-XXXXXX";
    path_ = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(LineTest, DropFailsTheClientAndRestoreBringsANewPtyBehindTheLink) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(sim.LinkAs(dir.path(), 7));
  const std::string link = dir.path() + "/COM7";
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.SlavePath());

  RawClient client;
  ASSERT_TRUE(client.Open(link));
  EXPECT_EQ(ToHex(client.Ask({'K'}, 4)), kK);

  sim.DropLine();
  EXPECT_FALSE(sim.LineUp());
  client.Read(1, 500);
  EXPECT_TRUE(client.LineFailed());
  struct stat st {};
  EXPECT_EQ(::lstat(link.c_str(), &st), 0) << "the link stays";
  EXPECT_NE(::stat(link.c_str(), &st), 0) << "but leads nowhere";
  RawClient again;
  EXPECT_FALSE(again.Open(link));

  sim.RestoreLine();
  EXPECT_TRUE(sim.LineUp());
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.SlavePath());
  ASSERT_TRUE(again.Open(link));
  EXPECT_EQ(ToHex(again.Ask({'K'}, 4)), kK);
  EXPECT_EQ(ToHex(again.Ask({'C'}, 14)), kC);
}

// The client may close and reopen the port as often as it likes (a probe does): the pty stays.
TEST(LineTest, SurvivesTheClientClosingAndReopening) {
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  for (int i = 0; i < 3; ++i) {
    RawClient client;
    ASSERT_TRUE(client.Open(sim.SlavePath()));
    EXPECT_EQ(ToHex(client.Ask({'K'}, 4)), kK) << "open " << i;
  }
}

// A second simulator on the same port name takes the link over; the first one ending must not
// remove it from under the second.
TEST(LineTest, EndingLeavesALinkTakenOverByAnother) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string link = dir.path() + "/COM4";
  Simulator second;
  ASSERT_TRUE(second.Start());
  {
    Simulator first;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.LinkAs(dir.path(), 4));
    ASSERT_TRUE(second.LinkAs(dir.path(), 4));
  }
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), second.SlavePath());
}

}  // namespace
}  // namespace quaverton::sim::test
