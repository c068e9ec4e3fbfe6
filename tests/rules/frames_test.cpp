// Frames and replies of the wire as bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/frames.h"

namespace quaverton::protocol {
namespace {

// Pins the wire format byte by byte, with no port involved. In one direction a letter and its
// operands are encoded and compared through this helper, which copies exactly the frame's length,
// so a missing or extra byte shows. In the other, hand-written replies go to the decoder, which is
// told the controller's generation because that decides the reply's shape.
std::vector<std::uint8_t> Bytes(const Frame& f) {
  return std::vector<std::uint8_t>(f.bytes, f.bytes + f.length);
}

TEST(Frames, EncodeEveryShape) {
  const std::int32_t device = 3;
  EXPECT_EQ(Bytes(EncodeFrame(kSelect, &device, 1)), (std::vector<std::uint8_t>{'I', 3}));
  // Counts travel as 32 bits, low byte first: 1600 is 0x0640 and goes out as 40 06 00 00, while -1
  // becomes four FF bytes.
  const std::int32_t counts[3] = {1600, 3200, -1};
  EXPECT_EQ(Bytes(EncodeFrame(kMove, counts, 3)),
            (std::vector<std::uint8_t>{'M', 0x40, 0x06, 0, 0, 0x80, 0x0C, 0, 0, 0xFF, 0xFF, 0xFF,
                                       0xFF}));
  // The speed byte runs the other way: 16 slowest.
  const Frame straight = EncodeFrame(kStraightMove, counts, 3, 4);
  ASSERT_EQ(straight.length, kMaxFrame);
  // Speed 4 is sent as 16 - 4 = 12.
  EXPECT_EQ(straight.bytes[1], 12);
  std::uint32_t back[3] = {};
  ASSERT_TRUE(MoveCounts(straight, back));
  EXPECT_EQ(back[0], 1600u);
  EXPECT_EQ(back[2], 0xFFFFFFFFu);
  // The wrong number of operands: the letter alone.
  EXPECT_EQ(Bytes(EncodeFrame(kMove, counts, 2)), (std::vector<std::uint8_t>{'M'}));
  EXPECT_FALSE(MoveCounts(EncodeFrame(kHome, nullptr, 0), back));
}

struct ReplyCase {
  const char* name;
  std::vector<std::uint8_t> reply;
  bool old;
  bool whole;
  std::int32_t device;  // result[0] when whole
};

class PositionReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PositionReply, OnlyAWholeReplyIsAPosition) {
  const ReplyCase& c = GetParam();
  std::int32_t result[4] = {0, 0, 0, 0};
  // An old reply carries no device byte, so the device reported is the selected one passed in
  // here, 2.
  const bool whole = DecodeReply(kPosition, c.reply.data(), static_cast<int>(c.reply.size()), 256,
                                 c.old, 2, result, 4);
  EXPECT_EQ(whole, c.whole);
  if (c.whole) {
    EXPECT_EQ(result[0], c.device);
    EXPECT_EQ(result[1], 0x0102);
  } else {
    EXPECT_EQ(result[0], 0);
  }
}

// OneByteShort has 13 bytes, as many as a whole old reply, so the generation flag must decide.
// OneByteLong has 0x0D in the right place and fails on its length.
INSTANTIATE_TEST_SUITE_P(
    Replies, PositionReply,
    ::testing::Values(
        ReplyCase{"Current", {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D}, false, true, 1},
        ReplyCase{"OldNamesTheSelected", {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D}, true, true, 2},
        ReplyCase{"OneByteShort", {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D}, false, false, 0},
        ReplyCase{"OneByteLong", {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0xEE}, false, false,
                  0},
        ReplyCase{"NoEndByte", {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0E}, false, false, 0}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(Frames, ReplyLengthsOfBothGenerations) {
  EXPECT_EQ(ReplyLength(kPosition, true), 13);
  EXPECT_EQ(ReplyLength(kPosition, false), 14);
  EXPECT_EQ(ReplyLength(kSelect, true), 1);
  EXPECT_EQ(ReplyLength(kSelect, false), 2);
  EXPECT_EQ(ReplyLength(kHome, false), 1);
  EXPECT_EQ(TimeLimitMs(kCentre), 10000);  // home, centre and work position: the long limit
  EXPECT_EQ(TimeLimitMs(kMove), 2000);
  EXPECT_TRUE(ListsDevices(3.3));
  EXPECT_FALSE(ListsDevices(2.0));
  // Version 2.0 neither lists devices nor counts as old, so the two checks are not opposites.
  EXPECT_FALSE(OldGeneration(2.0));
}

}  // namespace
}  // namespace quaverton::protocol
