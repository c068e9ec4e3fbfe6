// A burst of back-to-back commands from one thread, as a script sends them: while the controller
// answers, the poller still gets a position query out at least every second, so a hand move on
// the controller shows in the cached position within a second.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>

#include "sim_unit.h"

namespace quaverton::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBurstSeconds = 4.0;
constexpr double kFreshSeconds = 1.0;

struct BurstCase {
  const char* name;
  std::function<std::int32_t(ControllerUnit&, int)> command;  // the k-th command of the burst
  bool handMove;  // the knob turns during the burst (only where the commands leave it standing)
};
void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class BurstTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstTest, AQueryGoesOutEverySecond) {
  const BurstCase& c = GetParam();
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  sim::Simulator& sim = fixture.sim();

  // The hand move: 1 s into the burst, 100 µm along Y; then the time from when the controller
  // has it until the cache shows it.
  std::atomic<bool> stop{false};
  std::atomic<double> seenAfter{-1.0};
  std::thread hand;
  if (c.handMove) {
    hand = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const sim::Counts from = sim.Position(1);
      sim.TurnKnob(1, 0, 1600, 0);
      while (!(sim.Position(1).y == from.y + 1600) && !stop.load()) std::this_thread::yield();
      const auto done = Clock::now();
      double p[3] = {};
      while (!stop.load()) {
        if (unit->GetCurrentPosition(1, p) == 0 && p[1] == (from.y + 1600) * 0.0625) {
          seenAfter.store(std::chrono::duration<double>(Clock::now() - done).count());
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  sim.ClearRecords();
  const double start = sim::Simulator::Now();
  int calls = 0;
  while (sim::Simulator::Now() - start < kBurstSeconds) {
    EXPECT_EQ(c.command(*unit, calls), 0);
    ++calls;
  }
  const double end = sim::Simulator::Now();
  stop.store(true);
  if (hand.joinable()) hand.join();

  double last = start, longest = 0.0;
  for (const sim::Record& query : FramesOf(sim, 'C')) {
    if (query.firstByteTime - last > longest) longest = query.firstByteTime - last;
    last = query.firstByteTime;
  }
  if (end - last > longest) longest = end - last;
  RecordProperty("calls", calls);
  RecordProperty("longest_gap_ms", std::to_string(longest * 1000.0));
  EXPECT_GT(calls, 8);
  EXPECT_LE(longest, kFreshSeconds) << calls << " calls";
  if (c.handMove) {
    EXPECT_GE(seenAfter.load(), 0.0) << "the hand move never showed";
    EXPECT_LE(seenAfter.load(), kFreshSeconds);
  }
}

// Device 1 is active.
INSTANTIATE_TEST_SUITE_P(
    Commands, BurstTest,
    ::testing::Values(
        BurstCase{"moves",
                  [](ControllerUnit& u, int k) {
                    return u.SetCurrentPosition(1, k % 2 == 0 ? 10000.0 : 10000.0625, 10000.0,
                                                5000.0);
                  },
                  false},
        BurstCase{"realMoves",
                  [](ControllerUnit& u, int k) {
                    return u.SetRealPosition(1, k % 2 == 0 ? 10000.0 : 10000.0625, 10000.0,
                                             5000.0);
                  },
                  false},
        // Selecting the active device again leaves it where the hand put it.
        BurstCase{"selects", [](ControllerUnit& u, int) { return u.SetCurrentDevice(1); }, true}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quaverton::testing
