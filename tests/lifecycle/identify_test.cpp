// Opening a unit on a simulated controller: identification of both generations and its failures.
#include <chrono>
#include <ostream>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "unit_on_sim.h"

namespace quaverton::testing {
namespace {

using Frames = std::vector<std::string>;

// Identification's frames, then nothing but the poller's position queries.
void ExpectIdentificationFrames(const sim::Simulator& simulator, const Frames& expected) {
  const Frames seen = FrameTexts(simulator.Frames());
  ASSERT_GE(seen.size(), expected.size());
  EXPECT_EQ(Frames(seen.begin(), seen.begin() + static_cast<long>(expected.size())), expected);
  for (std::size_t i = expected.size(); i < seen.size(); ++i) EXPECT_EQ(seen[i], "C") << i;
}

double Um(std::uint32_t count) { return static_cast<double>(count) * 0.0625; }

class IdentifyTest : public UnitOnSim {};

TEST_F(IdentifyTest, CurrentGenerationListsDevicesAndReadsEachConnectedOne) {
  const sim::SimConfig config = Config(3, 0x30, {1, 2}, 2);
  QUAVERTON_START_SIM(simulator, config);
  ControllerUnit& u = NewUnit();

  ASSERT_EQ(u.Open(kCom), 0);

  ExpectIdentificationFrames(*simulator,
                             {"C", "U", "K", "I 1", "C", "I 2", "C", "I 2", "C"});
  std::int32_t mask[4] = {-7, -7, -7, -7};
  EXPECT_EQ(u.GetDeviceMask(mask), 0);
  EXPECT_EQ(std::vector<std::int32_t>(mask, mask + 4), (std::vector<std::int32_t>{1, 1, 0, 0}));
  EXPECT_EQ(u.GetCurrentDevice(), 2);
  EXPECT_EQ(u.GetVersion(), 330);
  EXPECT_DOUBLE_EQ(u.Firmware(), 3.3);
  EXPECT_EQ(u.GetDeviceStatus(), 1);
  EXPECT_TRUE(u.Ready());
  for (int i = 0; i < 4; ++i) {
    const double step = i < 2 ? 0.0625 : 0.0;
    EXPECT_EQ(u.DeviceAt(i + 1)->stepXY.load(), step) << i;
    EXPECT_EQ(u.DeviceAt(i + 1)->stepZ.load(), step) << i;
  }
  // Each connected device was read once in its own right; the others keep the -1.0 marker.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(u.DeviceAt(i + 1)->pos.Load().x, Um(config.position[i].x)) << i;
    EXPECT_EQ(u.DeviceAt(i + 1)->pos.Load().z, Um(config.position[i].z)) << i;
  }
  EXPECT_EQ(u.DeviceAt(3)->pos.Load().x, -1.0);
  EXPECT_EQ(u.DeviceAt(4)->pos.Load().y, -1.0);
  EXPECT_EQ(u.DeviceAt(1)->diagonal.Text(), "Off");
  EXPECT_EQ(u.DeviceAt(4)->diagonal.Angle(), 45.0);
  EXPECT_EQ(u.DeviceAt(4)->calibration.Point(3).z, -1.0);
}

// Slow by nature: the first C waits out its 2 s budget for a 14th byte, and every device that is
// not connected leaves its probe unanswered for another 2 s.
TEST_F(IdentifyTest, OldGenerationIsToldByItsShortReplyAndProbedDownward) {
  const sim::SimConfig config = Config(1, 0x00, {2, 3}, 3);
  QUAVERTON_START_SIM(simulator, config);
  ControllerUnit& u = NewUnit();

  ASSERT_EQ(u.Open(kCom), 0);

  ExpectIdentificationFrames(*simulator, {"C", "I 4", "I 3", "I 2", "I 1", "I 2", "C", "I 3",
                                          "C", "I 2", "C"});
  std::int32_t mask[4] = {};
  u.GetDeviceMask(mask);
  EXPECT_EQ(std::vector<std::int32_t>(mask, mask + 4), (std::vector<std::int32_t>{0, 1, 1, 0}));
  EXPECT_EQ(u.GetCurrentDevice(), 2);  // the lowest device that answered
  EXPECT_EQ(u.GetVersion(), 100);
  EXPECT_EQ(u.DeviceAt(2)->pos.Load().y, Um(config.position[1].y));
  EXPECT_EQ(u.DeviceAt(3)->pos.Load().y, Um(config.position[2].y));
  EXPECT_EQ(u.DeviceAt(1)->pos.Load().x, -1.0);
  EXPECT_EQ(u.DeviceAt(1)->stepXY.load(), 0.0);
  EXPECT_EQ(u.DeviceAt(3)->stepXY.load(), 0.0625);
  // Old replies to U and K never come: neither is asked for.
  for (const auto& text : FrameTexts(simulator->Frames())) {
    EXPECT_NE(text, "U");
    EXPECT_NE(text, "K");
  }
}

// The status reply names the version in hexadecimal digits, and the text "%X.%02X" read back as
// a decimal number is the version; a controller that names no valid active device twice is run
// as version 1.03 on device 1.
struct VersionCase {
  const char* name;
  std::uint8_t major, minor;
  bool activeZero;
  std::int32_t version;
  double firmware;
  std::int32_t device;
};
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }


class VersionTest : public UnitOnSim, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, StatusReplyGivesVersionAndActiveDevice) {
  const VersionCase& c = GetParam();
  QUAVERTON_START_SIM(simulator, Config(c.major, c.minor, {1, 2}, 2));
  sim::Faults faults;
  faults.kActiveZero = c.activeZero;
  simulator->SetFaults(faults);
  ControllerUnit& u = NewUnit();

  ASSERT_EQ(u.Open(kCom), 0);

  EXPECT_EQ(u.GetVersion(), c.version);
  EXPECT_EQ(u.Firmware(), c.firmware);
  EXPECT_EQ(u.GetCurrentDevice(), c.device);
  const Frames seen = FrameTexts(simulator->Frames());
  ASSERT_GE(seen.size(), 5u);
  const Frames head(seen.begin(), seen.begin() + 5);
  if (c.activeZero) {
    EXPECT_EQ(head, (Frames{"C", "U", "K", "K", "C"}));
  } else {
    EXPECT_EQ(head, (Frames{"C", "U", "K", "I 1", "C"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionTest,
    ::testing::Values(
        VersionCase{"v3_30", 3, 0x30, false, 330, 3.3, 2},
        VersionCase{"v3_00", 3, 0x00, false, 300, 3.0, 2},
        // 2.30 x 100.0 lies just below 230 in double arithmetic; truncation keeps 229.
        VersionCase{"v2_30", 2, 0x30, false, 229, 2.3, 2},
        // The number ends at the first character that is not a decimal digit.
        VersionCase{"v3_1A", 3, 0x1A, false, 310, 3.1, 2},
        VersionCase{"major0A", 0x0A, 0x30, false, 0, 0.0, 2},
        // "9.E9" reads as 9e9: no 32-bit version can hold it.
        VersionCase{"v9_E9", 9, 0xE9, false, std::numeric_limits<std::int32_t>::min(), 9e9, 2},
        VersionCase{"noActiveDevice", 3, 0x30, true, 103, 1.03, 1}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(IdentifyTest, DeviceCountZeroTwiceFailsTheOpen) {
  QUAVERTON_START_SIM(simulator, Config(3, 0x30, {1, 2}, 1));
  sim::Faults faults;
  faults.uCountZero = true;
  simulator->SetFaults(faults);
  ControllerUnit& u = NewUnit();

  EXPECT_EQ(u.Open(kCom), -1);

  EXPECT_EQ(FrameTexts(simulator->Frames()), (Frames{"C", "U", "U"}));
  EXPECT_EQ(u.GetDeviceStatus(), 0);
  EXPECT_FALSE(u.Ready());
}

TEST_F(IdentifyTest, AbsentControllerFailsAfterTwoUnansweredQueries) {
  QUAVERTON_START_SIM(simulator, Config(3, 0x30, {1}, 1));
  sim::Faults faults;
  faults.silent = true;
  simulator->SetFaults(faults);
  ControllerUnit& u = NewUnit();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(u.Open(kCom), -1);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(FrameTexts(simulator->Frames()), (Frames{"C", "C"}));
  EXPECT_EQ(u.GetDeviceStatus(), 0);
  // Two budgets of 2 s, each overrun by at most one 400 ms read slice, plus two 60 ms pauses.
  EXPECT_GT(seconds, 4.0);
  EXPECT_LT(seconds, 6.5);
}

TEST_F(IdentifyTest, MissingPortGivesItsErrorCodeAndNoPoller) {
  ControllerUnit& u = NewUnit();

  EXPECT_EQ(u.Open(9), 2);

  EXPECT_EQ(u.PortNumber(), 9);
  EXPECT_STREQ(u.line().PortName(), "COM9");
  EXPECT_FALSE(u.poller().HasThread());
  EXPECT_FALSE(u.PausePoller());
  EXPECT_EQ(u.GetDeviceStatus(), -1);
}

// A unit whose identification failed keeps its port until it is destroyed; a command on it must
// give up at once without a word on the line.
TEST_F(IdentifyTest, HandshakeWithoutPollerRefusesAtOnceAndSendsNothing) {
  QUAVERTON_START_SIM(simulator, Config(3, 0x30, {1, 2}, 1));
  sim::Faults faults;
  faults.uCountZero = true;
  simulator->SetFaults(faults);
  ControllerUnit& u = NewUnit();
  ASSERT_EQ(u.Open(kCom), -1);
  ASSERT_TRUE(u.line().PortOpen());
  simulator->ClearRecords();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(u.TransactLocked('H', nullptr, 0, nullptr, 0), -1);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  EXPECT_LT(ms, 50.0);
  EXPECT_EQ(simulator->WaitForFrames(1, 200), 0u);
}

}  // namespace
}  // namespace quaverton::testing
