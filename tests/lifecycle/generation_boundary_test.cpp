// Controllers at the first version of each reply layout: 2.00 is the first to name the device in
// its 14-byte position reply (and to answer U and K), 3.00 the first of the current generation.
// Identification and every later poll must read their positions in that layout.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "unit_on_sim.h"

namespace quaverton::testing {
namespace {

using Frames = std::vector<std::string>;

double Um(std::uint32_t count) { return static_cast<double>(count) * 0.0625; }

// Waits until `count` more position queries have been answered and the one after them has
// started, so that the poller has taken in every reply up to there.
bool WaitForPolls(const sim::Simulator& simulator, std::size_t count) {
  const std::size_t start = FramesOf(simulator, 'C').size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (FramesOf(simulator, 'C').size() < start + count + 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A hand move of `device` by the knob, then what the unit reports once the poller has seen it.
void ExpectHandMoveSeen(ControllerUnit& u, sim::Simulator& simulator, int device) {
  simulator.TurnKnob(device, 1600, -800, 320);
  while (simulator.Moving(device)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(WaitForPolls(simulator, 2)) << "the poller stopped";
  const sim::Counts at = simulator.Position(device);
  double p[3] = {};
  ASSERT_EQ(u.GetCurrentPosition(device, p), 0);
  EXPECT_EQ(p[0], Um(at.x)) << "device " << device;
  EXPECT_EQ(p[1], Um(at.y)) << "device " << device;
  EXPECT_EQ(p[2], Um(at.z)) << "device " << device;
}

struct GenerationCase {
  const char* name;
  std::uint8_t major, minor;
  std::int32_t version;
};
void PrintTo(const GenerationCase& c, std::ostream* out) { *out << c.name; }

class GenerationBoundaryTest : public UnitOnSim,
                               public ::testing::WithParamInterface<GenerationCase> {};

TEST_P(GenerationBoundaryTest, PositionsAreReadInTheLayoutOfTheVersion) {
  const GenerationCase& c = GetParam();
  const sim::SimConfig config = Config(c.major, c.minor, {1, 2}, 2);
  QUAVERTON_START_SIM(simulator, config);
  ControllerUnit& u = NewUnit();

  ASSERT_EQ(u.Open(kCom), 0);

  EXPECT_EQ(u.GetVersion(), c.version);
  const Frames seen = FrameTexts(simulator->Frames());
  const Frames identification = {"C", "U", "K", "I 1", "C", "I 2", "C", "I 2", "C"};
  ASSERT_GE(seen.size(), identification.size());
  EXPECT_EQ(Frames(seen.begin(), seen.begin() + static_cast<long>(identification.size())),
            identification);
  EXPECT_EQ(u.GetCurrentDevice(), 2);
  EXPECT_EQ(u.GetDeviceStatus(), 1);
  // Identification read each device where the controller put it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(u.DeviceAt(i + 1)->pos.Load().x, Um(config.position[i].x)) << "device " << i + 1;
    EXPECT_EQ(u.DeviceAt(i + 1)->pos.Load().y, Um(config.position[i].y)) << "device " << i + 1;
    EXPECT_EQ(u.DeviceAt(i + 1)->pos.Load().z, Um(config.position[i].z)) << "device " << i + 1;
  }

  // The poller reads the same layout, for the device the controller names in its reply.
  ExpectHandMoveSeen(u, *simulator, 2);
  ASSERT_EQ(u.SetCurrentDevice(1), 0);
  ExpectHandMoveSeen(u, *simulator, 1);
  EXPECT_EQ(u.GetCurrentDevice(), 1);
  EXPECT_EQ(u.GetDeviceStatus(), 1);
}

INSTANTIATE_TEST_SUITE_P(FirstVersions, GenerationBoundaryTest,
                         ::testing::Values(GenerationCase{"v2_00", 2, 0x00, 200},
                                           GenerationCase{"v3_00", 3, 0x00, 300}),
                         [](const ::testing::TestParamInfo<GenerationCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace quaverton::testing
