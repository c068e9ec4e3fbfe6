// A position reply that arrives garbled must never move a device: the poller takes it for no
// reply, asks again, and keeps the last good position, so neither a diagonal correction nor a
// linked follower is sent after a position the controller never reported.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/coordination/coordination_rig.h"

namespace quaverton::testing {
namespace {

enum class Setting { kDiagonal, kLinked };

struct GarbledCase {
  const char* name;
  Setting setting;
  sim::Faults faults;
};

void PrintTo(const GarbledCase& c, std::ostream* os) { *os << c.name; }

sim::Faults StrayBytes() {  // three bytes before the next reply; the first names a device
  sim::Faults f;
  f.garbage = {0x01, 0x02, 0x03};
  return f;
}

sim::Faults Short() {  // the last words' bytes missing, for a few frames
  sim::Faults f;
  f.truncateBy = 3;
  f.framesLeft = 4;
  return f;
}

sim::Faults StrayByteShort() {  // a device number before a reply two bytes short: 13 bytes
  sim::Faults f;
  f.garbage = {0x01};
  f.truncateBy = 2;
  f.framesLeft = 1;
  return f;
}

sim::Faults Filler() {  // filler after every reply, for a few frames
  sim::Faults f;
  f.extraBytes = 3;
  f.framesLeft = 4;
  return f;
}

class GarbledReplyTest : public ::testing::TestWithParam<GarbledCase> {};

TEST_P(GarbledReplyTest, NothingMovesAndTheCacheKeepsTheTruePosition) {
  const GarbledCase& c = GetParam();
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  if (c.setting == Setting::kDiagonal) {
    ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);
  } else {
    ASSERT_EQ(unit->SetLinkXY(3), 0);
  }
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  rig.sim(0).ClearRecords();
  rig.sim(0).SetFaults(c.faults);

  // Every read of the cache while the fault lasts shows where the device stands. The fault ends
  // by itself (a burst once, or after a few frames; a short reply waits out its time limit, two
  // tries of 2 s a cycle), and the unit is back once the replies are clean again.
  auto faulty = [&] {
    const sim::Faults f = rig.sim(0).GetFaults();
    return !f.garbage.empty() || f.truncateBy != 0 || f.extraBytes != 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int wrong = 0;
  while ((faulty() || unit->Online() != 1) && std::chrono::steady_clock::now() < deadline) {
    double p[3];
    unit->GetCurrentPosition(1, p);
    if (p[0] != 10000.0 || p[1] != 10000.0 || p[2] != 5000.0) ++wrong;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(unit->Online(), 1);
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  EXPECT_EQ(rig.Commands(0), std::vector<std::string>{});
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{160000, 160000, 80000}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GarbledReplyTest,
    ::testing::Values(GarbledCase{"StrayBytesDiagonal", Setting::kDiagonal, StrayBytes()},
                      GarbledCase{"StrayBytesLinked", Setting::kLinked, StrayBytes()},
                      GarbledCase{"ShortDiagonal", Setting::kDiagonal, Short()},
                      GarbledCase{"ShortLinked", Setting::kLinked, Short()},
                      GarbledCase{"StrayByteShortDiagonal", Setting::kDiagonal, StrayByteShort()},
                      GarbledCase{"StrayByteShortLinked", Setting::kLinked, StrayByteShort()},
                      GarbledCase{"FillerDiagonal", Setting::kDiagonal, Filler()}),
    [](const ::testing::TestParamInfo<GarbledCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quaverton::testing
