// A straight move whose controller never stops sending progress packets: the drain gives up
// after the longest straight move there can be, and the sequence ends as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "motion/sim_unit.h"

namespace quaverton::testing {
namespace {

TEST(StraightDrain, EndsAfterTheLongestStraightMoveOnALineThatKeepsSending) {
  // 3000 µm at 20 µm/s: the controller reports progress every 100 ms for two and a half minutes.
  sim::SimConfig config;
  config.speedUmPerS = 20.0;
  SimUnit fixture(config);
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetStraightLine(1, 4), 0);
  ASSERT_TRUE(fixture.WaitForUpdates(1));
  fixture.sim().ClearRecords();

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(unit->SetCurrentPosition(1, 7000.0, 7000.0, 5000.0), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 90 s of draining, at most one 500 ms drain window past it, then F with its 2 s limit and
  // the pauses.
  EXPECT_GE(seconds, 90.0);
  EXPECT_LT(seconds, 90.0 + 0.5 + 2.0 + 1.0);
  EXPECT_TRUE(fixture.sim().Moving(1));  // still under way: the drain did not wait for its end

  std::vector<std::string> letters;
  for (const auto& frame : fixture.sim().Frames()) {
    if (frame.bytes[0] != 'C') letters.push_back(std::string(1, static_cast<char>(frame.bytes[0])));
  }
  EXPECT_EQ(letters, (std::vector<std::string>{"O", "S", "F"}));
  ASSERT_TRUE(fixture.WaitForUpdates(1));  // the poller goes on after the sequence
}

}  // namespace
}  // namespace quaverton::testing
