// Replies of the simulator, byte for byte, for each command letter in each firmware generation.
#include <gtest/gtest.h>

#include <array>

#include "raw_client.h"

namespace quaverton::sim::test {
namespace {

// Distinct counts on every axis so that a swapped or misplaced word shows.
SimConfig ProtocolConfig(int major, int minor, std::array<bool, 4> connected, int active) {
  SimConfig c;
  c.firmwareMajor = static_cast<std::uint8_t>(major);
  c.firmwareMinor = static_cast<std::uint8_t>(minor);
  for (int i = 0; i < 4; ++i) c.connected[i] = connected[static_cast<std::size_t>(i)];
  c.activeDevice = active;
  c.position[0] = {1000, 2000, 300000};
  c.position[1] = {5, 6, 7};
  c.position[2] = {400000, 0, 65536};
  return c;
}

struct ReplyCase {
  const char* name;
  int major, minor;
  std::array<bool, 4> connected;
  int active;
  Bytes frame;
  Bytes reply;      // empty: the controller must stay silent
  int activeAfter;  // active device once the frame is handled
};

std::ostream& operator<<(std::ostream& os, const ReplyCase& c) { return os << c.name; }

constexpr std::array<bool, 4> k12{true, true, false, false};
constexpr std::array<bool, 4> k23{false, true, true, false};

const ReplyCase kReplyCases[] = {
    // Firmware 3.30.
    {"fw330_C", 3, 0x30, k12, 1, {'C'},
     {0x01, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0, 0xE0, 0x93, 0x04, 0, 0x0D}, 1},
    {"fw330_C_device3", 3, 0x30, {true, true, true, false}, 3, {'C'},
     {0x03, 0x80, 0x1A, 0x06, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x0D}, 3},
    {"fw330_U", 3, 0x30, k12, 1, {'U'}, {0x02, 0x01, 0x01, 0x00, 0x00, 0x0D}, 1},
    {"fw330_U_devices23", 3, 0x30, k23, 2, {'U'}, {0x02, 0x00, 0x01, 0x01, 0x00, 0x0D}, 2},
    {"fw330_K", 3, 0x30, k12, 1, {'K'}, {0x01, 0x30, 0x03, 0x0D}, 1},
    {"fw330_K_active2", 3, 0x30, k12, 2, {'K'}, {0x02, 0x30, 0x03, 0x0D}, 2},
    {"fw330_I_connected", 3, 0x30, k12, 1, {'I', 2}, {0x02, 0x0D}, 2},
    {"fw330_I_not_connected", 3, 0x30, k12, 1, {'I', 3}, {}, 1},
    {"fw330_I_device0", 3, 0x30, k12, 1, {'I', 0}, {}, 1},
    {"fw330_I_device5", 3, 0x30, k12, 1, {'I', 5}, {}, 1},
    {"fw330_O", 3, 0x30, k12, 1, {'O'}, {0x0D}, 1},
    {"fw330_F", 3, 0x30, k12, 1, {'F'}, {0x0D}, 1},
    {"fw330_interrupt_idle", 3, 0x30, k12, 1, {0x03}, {0x0D}, 1},
    {"fw330_M_to_where_it_stands", 3, 0x30, k12, 1,
     {'M', 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0, 0xE0, 0x93, 0x04, 0}, {0x0D}, 1},
    {"fw330_unknown_letter", 3, 0x30, k12, 1, {'Z'}, {}, 1},
    // Firmware 2.x: U and K, but no straight move.
    {"fw210_C", 2, 0x10, k12, 1, {'C'},
     {0x01, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0, 0xE0, 0x93, 0x04, 0, 0x0D}, 1},
    {"fw210_K", 2, 0x10, k12, 1, {'K'}, {0x01, 0x10, 0x02, 0x0D}, 1},
    {"fw210_U", 2, 0x10, k12, 1, {'U'}, {0x02, 0x01, 0x01, 0x00, 0x00, 0x0D}, 1},
    {"fw210_I", 2, 0x10, k12, 1, {'I', 2}, {0x02, 0x0D}, 2},
    {"fw210_O_unknown", 2, 0x10, k12, 1, {'O'}, {}, 1},
    {"fw210_F_unknown", 2, 0x10, k12, 1, {'F'}, {}, 1},
    // Firmware 1.0: 13-byte C without a device, one-byte I, U and K unanswered.
    {"fw100_C", 1, 0x00, k23, 2, {'C'},
     {0x05, 0, 0, 0, 0x06, 0, 0, 0, 0x07, 0, 0, 0, 0x0D}, 2},
    {"fw100_I_connected", 1, 0x00, k23, 2, {'I', 3}, {0x03}, 3},
    {"fw100_I_not_connected", 1, 0x00, k23, 2, {'I', 1}, {}, 2},
    {"fw100_I_device4", 1, 0x00, k23, 2, {'I', 4}, {}, 2},
    {"fw100_U_silent", 1, 0x00, k23, 2, {'U'}, {}, 2},
    {"fw100_K_silent", 1, 0x00, k23, 2, {'K'}, {}, 2},
    {"fw100_O_unknown", 1, 0x00, k23, 2, {'O'}, {}, 2},
    {"fw100_S_unknown", 1, 0x00, k23, 2, {'S'}, {}, 2},
    {"fw100_interrupt", 1, 0x00, k23, 2, {0x03}, {0x0D}, 2},
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, RepliesWithTheLayoutOfItsGeneration) {
  const ReplyCase& c = GetParam();
  Simulator sim(ProtocolConfig(c.major, c.minor, c.connected, c.active));
  ASSERT_TRUE(sim.Start());
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));

  // Ask for one byte more than the layout so that an overlong reply shows too.
  Bytes reply = client.Ask(c.frame, c.reply.size() + 1, 400);
  EXPECT_EQ(ToHex(reply), ToHex(c.reply));
  EXPECT_EQ(sim.ActiveDevice(), c.activeAfter);

  // The frame was taken as one frame of its own length, not split or merged.
  std::vector<Record> frames = sim.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(ToHex(frames[0].bytes), ToHex(c.frame));
  EXPECT_TRUE(frames[0].complete);
}

INSTANTIATE_TEST_SUITE_P(Letters, ReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames written back to back in one burst are told apart by their letters alone.
TEST(FrameParsing, SplitsABurstByLetter) {
  Simulator sim(ProtocolConfig(3, 0x30, k12, 1));
  ASSERT_TRUE(sim.Start());
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));

  Bytes burst = {'I', 2, 'C', 'Z', 'K', 'I', 'C', 'U'};  // "I C": device 'C' (67) is no device
  ASSERT_TRUE(client.Send(burst));
  Bytes reply = client.Read(2 + 14 + 4 + 6 + 1, 600);
  EXPECT_EQ(ToHex(reply),
            "02 0D "                                          // I 2
            "02 05 00 00 00 06 00 00 00 07 00 00 00 0D "      // C of device 2
            "02 30 03 0D "                                    // K names device 2
            "02 01 01 00 00 0D");                             // U
  ASSERT_EQ(sim.WaitForFrames(6, 500), 6u);
  std::vector<Record> frames = sim.Frames();
  std::vector<std::string> hex;
  for (const Record& r : frames) hex.push_back(ToHex(r.bytes));
  EXPECT_EQ(hex, (std::vector<std::string>{"49 02", "43", "5A", "4B", "49 43", "55"}));
}

// Operands are taken whole even when they contain letters, and a cut-off frame is dropped after
// the gap so that the next frame is read from its own letter.
TEST(FrameParsing, OperandsMayHoldLettersAndACutFrameIsDropped) {
  SimConfig config = ProtocolConfig(3, 0x30, k12, 1);
  config.position[0] = {0x43, 0x4B, 0x49};
  Simulator sim(config);
  ASSERT_TRUE(sim.Start());
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));

  // An M to (0x43, 0x4B, 0x49) = "C", "K", "I" in the operand bytes: where the device stands.
  EXPECT_EQ(ToHex(client.Ask(MoveFrame(0x43, 0x4B, 0x49), 2, 400)), "0D");

  ASSERT_TRUE(client.Send({'M', 1, 2, 3, 4}));
  EXPECT_TRUE(client.ReadFor(config.frameGapMs + 300).empty());
  EXPECT_EQ(ToHex(client.Ask({'K'}, 4)), "01 30 03 0D");

  std::vector<Record> frames = sim.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(ToHex(frames[1].bytes), "4D 01 02 03 04");
  EXPECT_FALSE(frames[1].complete);
  EXPECT_TRUE(frames[2].complete);
  EXPECT_EQ(sim.Position(1), (Counts{0x43, 0x4B, 0x49}));
}

// Frames keep the arrival time of every byte, so that tests can check the module's pacing.
TEST(Records, KeepEveryByteTimeOfFramesAndReplies) {
  Simulator sim(ProtocolConfig(3, 0x30, k12, 1));
  ASSERT_TRUE(sim.Start());
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));

  double t0 = Simulator::Now();
  ASSERT_TRUE(client.SendPaced(MoveFrame(1000, 2000, 300000), 10));  // where it stands
  Bytes ack = client.Read(1, 1000);
  Bytes c = client.Ask({'C'}, 14);
  double t1 = Simulator::Now();

  std::vector<Record> frames = sim.Frames();
  ASSERT_EQ(frames.size(), 2u);
  const Record& m = frames[0];
  ASSERT_EQ(m.byteTimes.size(), 13u);
  EXPECT_EQ(m.firstByteTime, m.byteTimes.front());
  EXPECT_EQ(m.lastByteTime, m.byteTimes.back());
  EXPECT_GE(m.firstByteTime, t0);
  for (std::size_t i = 1; i < 13; ++i) EXPECT_GE(m.byteTimes[i], m.byteTimes[i - 1]);
  // Twelve pauses of 10 ms; a late wake of the simulator can only shorten the span it sees.
  EXPECT_GE(m.lastByteTime - m.firstByteTime, 0.08);
  EXPECT_LE(m.lastByteTime - m.firstByteTime, 0.5);

  std::vector<Record> replies = sim.Replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].bytes, ack);
  EXPECT_EQ(replies[1].bytes, c);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_GE(replies[i].firstByteTime, frames[i].lastByteTime);
    EXPECT_LE(replies[i].firstByteTime, frames[i].lastByteTime + 0.05);
    EXPECT_EQ(replies[i].byteTimes.size(), replies[i].bytes.size());
    EXPECT_LE(replies[i].lastByteTime, t1);
  }

  sim.ClearRecords();
  EXPECT_TRUE(sim.Frames().empty());
  EXPECT_TRUE(sim.Replies().empty());
  EXPECT_EQ(sim.WaitForFrames(1, 100), 0u);
}

TEST(Records, KeepOnlyTheLatestBeyondTheLimit) {
  SimConfig config = ProtocolConfig(3, 0x30, k12, 1);
  config.maxRecords = 3;
  Simulator sim(config);
  ASSERT_TRUE(sim.Start());
  RawClient client;
  ASSERT_TRUE(client.Open(sim.SlavePath()));
  ASSERT_TRUE(client.Send({'Z', 'K', 'O', 'F', 'Q'}));
  EXPECT_EQ(client.Read(12, 400).size(), 6u);  // K 4, O 1, F 1
  std::vector<std::string> hex;
  for (const Record& r : sim.Frames()) hex.push_back(ToHex(r.bytes));
  EXPECT_EQ(hex, (std::vector<std::string>{"4F", "46", "51"}));
  EXPECT_EQ(sim.Replies().size(), 3u);
}

}  // namespace
}  // namespace quaverton::sim::test
