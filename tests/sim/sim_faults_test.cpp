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
#include "support/scratch_folder.h"

namespace quaverton::sim::test {
namespace {

using quaverton::testing::ScratchFolder;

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
    {"silent_to_I", With([](Faults& f) { f.silentLetter = 'I'; }), {'I', 2}, "", {'K'},
     "02 30 03 0D"},
    {"truncated", With([](Faults& f) { f.truncateBy = 3; }), {'C'},
     "01 00 71 02 00 00 71 02 00 80 38", {'K'}, "01"},
    {"truncated_to_nothing", With([](Faults& f) { f.truncateBy = 20; }), {'C'}, "", {'I', 1}, ""},
    {"too_long", With([](Faults& f) { f.extraBytes = 2; }), {'K'}, "01 30 03 0D EE EE", {'O'},
     "0D EE EE"},
    {"garbage_once", With([](Faults& f) { f.garbage = {0xAA, 0xBB}; }), {'K'}, "AA BB 01 30 03 0D",
     {'K'}, kK},
    {"u_count_zero", With([](Faults& f) { f.uCountZero = true; }), {'U'}, "00 01 01 00 00 0D",
     {'K'}, kK},
    {"k_active_zero", With([](Faults& f) { f.kActiveZero = true; }), {'K'}, "00 30 03 0D", {'U'},
     kU},
    // Faults that hold for the next frames only, as for a retry that succeeds.
    {"silent_for_one_frame", With([](Faults& f) { f.silent = true; f.framesLeft = 1; }), {'C'}, "",
     {'C'}, kC},
    {"u_count_zero_once", With([](Faults& f) { f.uCountZero = true; f.framesLeft = 1; }), {'U'},
     "00 01 01 00 00 0D", {'U'}, kU},
    {"k_active_zero_twice", With([](Faults& f) { f.kActiveZero = true; f.framesLeft = 2; }), {'K'},
     "00 30 03 0D", {'K'}, "00 30 03 0D"},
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
  EXPECT_EQ(ToHex(client.Ask({'C'}, 32, 400)),
            ToHex(PositionReply(3, device, sim.Position(device))))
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

// A reply that trickles in byte by byte: the client must gather several bursts. Two replies in
// a row never mix their bytes.
TEST(FaultTest, ByteGapSendsARepliesBytesApart) {
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  Faults f;
  f.byteGapMs = 20;
  sim.SetFaults(f);
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));

  const double sent = Simulator::Now();  // before the write: the simulator may read at once
  ASSERT_TRUE(client.Send({'K', 'U'}));
  Bytes got = client.Read(10, 1000);
  EXPECT_EQ(ToHex(got), std::string(kK) + " " + kU);
  EXPECT_GE(Simulator::Now() - sent, 0.18);  // nine gaps of 20 ms

  std::vector<Record> replies = sim.Replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(ToHex(replies[0].bytes), kK);
  EXPECT_EQ(ToHex(replies[1].bytes), kU);
  ASSERT_EQ(replies[0].byteTimes.size(), 4u);
  const double tFrame = sim.Frames()[0].lastByteTime;
  for (std::size_t k = 0; k < 4; ++k)  // each byte no earlier than its turn
    EXPECT_GE(replies[0].byteTimes[k], tFrame + 0.02 * static_cast<double>(k) - 0.001) << k;
  EXPECT_GE(replies[1].firstByteTime, tFrame + 0.08 - 0.001);  // after K's last byte and a gap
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

TEST(LineTest, DropFailsTheClientAndRestoreBringsANewPtyBehindTheLink) {
  ScratchFolder dir("quaverton-sim-test-");
  ASSERT_FALSE(dir.Path().empty());
  Simulator sim;
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(sim.LinkAs(dir.Path(), 7));
  const std::string link = dir.Path() + "/COM7";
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

// A power cycle: the move under way ends unacknowledged, the controller hears nothing while it is
// off, then starts afresh: start positions, the configured device active, the new device set.
TEST(RestartTest, SilentThenEveryDeviceAtItsStartWithTheNewDevices) {
  SimConfig config;
  config.position[0] = {1000, 2000, 3000};
  Simulator sim(config);
  ASSERT_TRUE(sim.Start());
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));
  ASSERT_TRUE(client.Send(MoveFrame(200000, 2000, 3000)));  // about 4 s of travel
  EXPECT_EQ(ToHex(client.Ask({'I', 2}, 2, 400)), "02 0D");
  ASSERT_TRUE(sim.Moving(1));

  const bool connected[4] = {true, false, true, false};
  const double t0 = Simulator::Now();
  sim.Restart(600, connected);
  EXPECT_FALSE(sim.PoweredOn());
  EXPECT_FALSE(sim.Moving(1));
  EXPECT_EQ(sim.Position(1), (Counts{1000, 2000, 3000}));
  // Off: no answer, and a frame that would move a device is taken in and ignored.
  EXPECT_TRUE(client.Ask({'C'}, 14, 200).empty());
  ASSERT_TRUE(client.Send({'H'}));
  while (!sim.PoweredOn()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(Simulator::Now() - t0, 0.6);
  EXPECT_FALSE(sim.Moving(1));

  EXPECT_EQ(ToHex(client.Ask({'C'}, 14, 400)), ToHex(PositionReply(3, 1, {1000, 2000, 3000})));
  EXPECT_EQ(ToHex(client.Ask({'U'}, 6, 400)), "02 01 00 01 00 0D");
  EXPECT_TRUE(client.Ask({'I', 2}, 2, 300).empty());
  EXPECT_EQ(ToHex(client.Ask({'I', 3}, 2, 400)), "03 0D");
  EXPECT_TRUE(client.ReadFor(300).empty()) << "the stopped move is never acknowledged";
  EXPECT_TRUE(sim.Connected(3));
  EXPECT_FALSE(sim.Connected(2));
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
  ScratchFolder dir("quaverton-sim-test-");
  ASSERT_FALSE(dir.Path().empty());
  const std::string link = dir.Path() + "/COM4";
  Simulator second;
  ASSERT_TRUE(second.Start());
  {
    Simulator first;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.LinkAs(dir.Path(), 4));
    ASSERT_TRUE(second.LinkAs(dir.Path(), 4));
  }
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), second.SlavePath());
}

// Start and stop at the edges: never started, twice, and started again on the same pty.
TEST(LifecycleTest, StartAndStopAreSafeAtTheirEdges) {
  ScratchFolder dir("quaverton-sim-test-");
  ASSERT_FALSE(dir.Path().empty());
  {
    Simulator idle;
    EXPECT_EQ(idle.SlavePath(), "");
    EXPECT_FALSE(idle.LinkAs(dir.Path(), 1));  // nothing to link yet
    idle.Stop();
    idle.DropLine();
    idle.RestoreLine();
  }
  auto sim = std::make_unique<Simulator>();
  ASSERT_TRUE(sim->Start());
  const std::string pty = sim->SlavePath();
  ASSERT_TRUE(sim->Start());
  EXPECT_EQ(sim->SlavePath(), pty);
  ASSERT_TRUE(sim->LinkAs(dir.Path(), 1));
  RawClient client;
  ASSERT_TRUE(client.Open(pty));

  sim->Stop();
  sim->Stop();
  EXPECT_TRUE(client.Ask({'K'}, 4, 300).empty());  // stopped: nobody answers
  ASSERT_TRUE(sim->Start());
  EXPECT_EQ(sim->SlavePath(), pty);
  EXPECT_EQ(ToHex(client.Ask({'K'}, 4, 300)), kK);  // and the frame sent meanwhile is answered

  sim.reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the link goes with the simulator";
}

}  // namespace
}  // namespace quaverton::sim::test
