// A burst of back-to-back commands from one thread, as a script sends them: while the controller
// answers, the poller still gets a position query out at least every second, so a hand move on
// the controller shows in the cached position within a second; and no more queries go out than
// that takes (each costs a command about 0.15 s).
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
  bool linked = false;  // devices 1 and 2 linked before the burst
  // The fewest commands that share one query. A move here takes 0.28 s, a select 0.17 s: two
  // fit in the 0.4 s the freshness rule leaves after an update (three moves and a query would
  // take longer than a second); a command that outlasts a second shares its query with none.
  int callsPerQuery = 2;
  int minCalls = 9;
  double freshSeconds = kFreshSeconds;  // the longest stretch without a query
};
void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class BurstTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstTest, AQueryGoesOutEverySecond) {
  const BurstCase& c = GetParam();
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  sim::Simulator& sim = fixture.sim();
  if (c.linked) {
    ASSERT_EQ(unit->SetLinkXY(3), 0);
  }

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
  int queries = 0;
  for (const sim::Record& query : FramesOf(sim, 'C')) {
    if (query.firstByteTime > end) break;
    ++queries;
    if (query.firstByteTime - last > longest) longest = query.firstByteTime - last;
    last = query.firstByteTime;
  }
  if (end - last > longest) longest = end - last;
  RecordProperty("calls", calls);
  RecordProperty("queries", queries);
  RecordProperty("longest_gap_ms", std::to_string(longest * 1000.0));
  EXPECT_GE(calls, c.minCalls);
  EXPECT_LE(longest, c.freshSeconds) << calls << " calls";
  // One more for a poll that was under way as the burst began.
  EXPECT_LE(queries, (calls + c.callsPerQuery - 1) / c.callsPerQuery + 1) << calls << " calls";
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
        BurstCase{"selects", [](ControllerUnit& u, int) { return u.SetCurrentDevice(1); }, true},
        // Towards larger X, so device 2 moves first. A linked move outlasts a second: the poller
        // reads device 1 before each, and nothing else asks (the update has just tried the line).
        BurstCase{"linkedMoves",
                  [](ControllerUnit& u, int k) {
                    return u.SetCurrentPosition(1, 10000.0 + 0.0625 * (k + 1), 10000.0, 5000.0);
                  },
                  false, true, 1, 2, 2.0}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quaverton::testing
