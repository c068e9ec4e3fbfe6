// The straight-line move style: which firmware gets it, the frames it sends, and what position
// readers see while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "sim_unit.h"

namespace quaverton::testing {
namespace {

struct StraightCase {
  const char* what;
  std::uint8_t major, minor;  // firmware version bytes
  std::int32_t flag, speed;
  bool straight;
  std::uint8_t speedByte;
};

const StraightCase kStraightCases[] = {
    {"firmware 3.0 moves straight", 3, 0x00, 1, 4, true, 12},
    {"firmware 2.99 has no straight move", 2, 0x99, 1, 4, false, 0},
    {"style switched off again", 3, 0x00, 0, 4, false, 0},
};

TEST(StraightLine, ReplacesTheMoveOnlyWhereTheFirmwareHasIt) {
  for (const StraightCase& c : kStraightCases) {
    SCOPED_TRACE(c.what);
    // Device 1 stands at 10000 µm; the move of 3000 µm in X and Y takes about a second.
    sim::SimConfig config;
    config.firmwareMajor = c.major;
    config.firmwareMinor = c.minor;
    SimUnit fixture(config);
    ControllerUnit* unit = fixture.unit();
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->SetStraightLine(1, c.speed), 0);
    if (c.flag != 1) {
      ASSERT_EQ(unit->SetStraightLine(c.flag, c.speed), 0);
    }
    ASSERT_TRUE(fixture.WaitForUpdates(1));
    fixture.sim().ClearRecords();

    std::atomic<bool> done{false};
    std::int32_t result = 99;
    std::thread mover([&] {
      result = unit->SetCurrentPosition(1, 7000.0, 7000.0, 5000.0);
      done = true;
    });
    // While the straight move runs the poller is parked; readers get one steady snapshot of
    // every device, taken when the sequence began, and the other device keeps its position.
    int samplesDuringMove = 0;
    double first[3] = {0.0, 0.0, 0.0};
    while (!done) {
      double p[3], other[3];
      const bool active = unit->line().StraightMoveActive();
      unit->GetCurrentPosition(1, p);
      unit->GetCurrentPosition(2, other);
      if (active && unit->line().StraightMoveActive()) {
        if (samplesDuringMove++ == 0) std::copy(p, p + 3, first);
        EXPECT_EQ(p[0], first[0]);
        EXPECT_EQ(p[1], first[1]);
        EXPECT_EQ(p[2], first[2]);
        EXPECT_EQ(other[0], 10000.0);
        EXPECT_EQ(other[2], 5000.0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mover.join();
    EXPECT_EQ(result, 0);

    const auto frames = CommandFrames(fixture.sim());
    if (c.straight) {
      EXPECT_GT(samplesDuringMove, 10);
      std::vector<std::uint8_t> s = MoveFrame(112000, 112000, 80000);
      s[0] = 'S';
      s.insert(s.begin() + 1, c.speedByte);
      ASSERT_EQ(frames.size(), 3u);
      EXPECT_EQ(frames[0], std::vector<std::uint8_t>{'O'});
      EXPECT_EQ(frames[1], s);
      EXPECT_EQ(frames[2], std::vector<std::uint8_t>{'F'});
      // The drain lasts until the controller falls silent, so the move has ended by then.
      EXPECT_FALSE(fixture.sim().Moving(1));
    } else {
      EXPECT_EQ(samplesDuringMove, 0);
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0], MoveFrame(112000, 112000, 80000));
    }
    EXPECT_EQ(fixture.sim().Position(1), (sim::Counts{112000, 112000, 80000}));
    ASSERT_TRUE(fixture.WaitForUpdates(1));
    double p[3];
    unit->GetCurrentPosition(1, p);
    EXPECT_EQ(p[0], 7000.0);  // the snapshot is only reported while the move runs
  }
}

}  // namespace
}  // namespace quaverton::testing
