// A controller restarted (a power cycle: its counts start afresh, perhaps with other devices
// plugged in) is identified again once it answers: the unit then works from what the controller
// is now, not from what it was before it went silent.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;
// Longer than one unanswered query (2 s): the poller sees the controller silent.
constexpr int kSilentMs = 2500;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Restarts controller k and waits until its unit has seen it go silent and come back.
void RestartAndAwaitComeback(Rig& rig, int k, const bool* connected = nullptr) {
  const ControllerUnit& unit = *rig.unit(k);
  rig.sim(k).Restart(kSilentMs, connected);
  ASSERT_TRUE(WaitOnline(unit, 0, 5000)) << "the silence went unnoticed";
  ASSERT_TRUE(WaitOnline(unit, 1, 10000)) << "the controller was not taken back";
}

std::array<double, 3> Position(const ControllerUnit& unit, int device) {
  std::array<double, 3> p{};
  unit.GetCurrentPosition(device, p.data());
  return p;
}

// Linked devices away from their start; the restart puts them back there (in counts). The next
// linked move keeps the offsets they have now: the follower moves by the leader's 100 µm. On one
// unit with device 2 active (it is selected again), and across a pair whose second unit restarts
// with the device active that the controller selects itself.
TEST(Comeback, LinkedMoveAfterARestartKeepsTheOffsetsOfNow) {
  struct Case {
    const char* name;
    bool pair;  // device 1 of A leads device 1 of B; else devices 1 and 2 of one unit
    std::int32_t active;  // on the restarted unit
  };
  for (const Case c : {Case{"one unit", false, 2}, Case{"pair, the second restarts", true, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<sim::SimConfig> configs = {Connected({1, 2})};
    if (c.pair) configs.push_back(Connected({1, 2}));
    Rig rig(configs);
    ControllerUnit* a = rig.unit(0);
    ASSERT_NE(a, nullptr);
    const int restarted = c.pair ? 1 : 0;
    const int followerDevice = c.pair ? 1 : 2;
    if (c.pair) {
      ASSERT_NE(rig.unit(1), nullptr);
      ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
      ASSERT_EQ(rig.unit(1)->SetLinkXY(1), 0);
      ASSERT_EQ(a->SetLinkXY(1), 0);
    } else {
      ASSERT_EQ(a->SetLinkXY(3), 0);
    }
    ASSERT_EQ(a->SetCurrentPosition(1, 11000.0, 10000.0, 5000.0), 0);  // +1000 µm, both
    ASSERT_EQ(rig.sim(restarted).Position(followerDevice).x, kAt + 10 * k100);
    ControllerUnit& r = *rig.unit(restarted);
    ASSERT_EQ(r.SetCurrentDevice(c.active), 0);

    RestartAndAwaitComeback(rig, restarted);
    // The restarted controller has device 1 active; the unit's choice is selected again.
    EXPECT_EQ(r.GetCurrentDevice(), c.active);
    EXPECT_EQ(rig.sim(restarted).ActiveDevice(), c.active);
    // Every device was read again, not only the active one.
    EXPECT_EQ(Position(r, 1), (std::array<double, 3>{10000.0, 10000.0, 5000.0}));
    EXPECT_EQ(Position(r, 2), (std::array<double, 3>{10000.0, 10000.0, 5000.0}));

    const std::array<double, 3> lead = Position(*a, 1);
    ASSERT_EQ(a->SetCurrentPosition(1, lead[0] + 100.0, lead[1], lead[2]), 0);
    const std::uint32_t leadX = static_cast<std::uint32_t>(lead[0] / 0.0625) + k100;
    EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{leadX, kAt, kAtZ}));
    EXPECT_EQ(rig.sim(restarted).Position(followerDevice), (sim::Counts{kAt + k100, kAt, kAtZ}));
  }
}

// Not every silence is a restart: a line that comes back while a linked move is on its way finds
// the leader still travelling, and its travel is no hand move to pass on.
TEST(Comeback, TravelUnderWayWhenTheLineComesBackIsNoHandMove) {
  sim::SimConfig config = Connected({1, 2});
  config.speedUmPerS = 500.0;
  Rig rig({config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  // 6 s of travel each: the follower first, then the leader, each after its 2 s wait.
  ASSERT_EQ(unit->SetCurrentPosition(1, 13000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(rig.sim(0).Moving(1));
  rig.sim(0).DropLine();
  ASSERT_TRUE(WaitOnline(*unit, 0, 5000));
  rig.sim(0).RestoreLine();
  ASSERT_TRUE(WaitOnline(*unit, 1, 10000));
  ASSERT_TRUE(rig.sim(0).Moving(1)) << "the leader arrived before the line came back";
  rig.sim(0).ClearRecords();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((rig.sim(0).Moving(1) || rig.sim(0).Moving(2)) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(rig.WaitForUpdates(0, 5));
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt + 30 * k100, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt + 30 * k100, kAt, kAtZ}));
}

// A restart with device 2 (the active one) unplugged and device 3 plugged in: the mask, the
// positions and the moves answer for the devices there are now. A move of the gone device is
// refused with nothing sent, also when it comes before the poller has heard the controller again
// (the restarted controller has device 1 selected: a move sent now would move device 1). The new
// device can be moved.
TEST(Comeback, AnotherSetOfDevicesIsTakenAsItIs) {
  struct Case {
    const char* name;
    bool moveAtPowerOn;  // the move is the first to hear the controller again
  };
  for (const Case c : {Case{"after the poller", false}, Case{"at power on", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig({Connected({1, 2})});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->SetCurrentPosition(1, 10500.0, 10000.0, 5000.0), 0);
    ASSERT_EQ(unit->SetCurrentDevice(2), 0);
    const bool connected[4] = {true, false, true, false};
    if (c.moveAtPowerOn) {
      rig.sim(0).Restart(kSilentMs, connected);
      ASSERT_TRUE(WaitOnline(*unit, 0, 5000));
      while (!rig.sim(0).PoweredOn()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else {
      RestartAndAwaitComeback(rig, 0, connected);
    }

    rig.sim(0).ClearRecords();
    ResetCallStatus();
    const auto start = Clock::now();
    EXPECT_EQ(unit->SetCurrentPosition(2, 10100.0, 10000.0, 5000.0), -1);
    if (!c.moveAtPowerOn) {
      EXPECT_LT(SecondsSince(start), 0.1);
    }
    EXPECT_EQ(CurrentCallStatus().code, StatusCode::kNotConnected);
    EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
    EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt, kAt, kAtZ}));

    std::int32_t mask[4] = {};
    ASSERT_EQ(unit->GetDeviceMask(mask), 0);
    EXPECT_EQ(std::vector<std::int32_t>(mask, mask + 4),
              (std::vector<std::int32_t>{1, 0, 1, 0}));
    EXPECT_EQ(unit->GetDeviceStatus(), 1);
    EXPECT_EQ(unit->GetCurrentDevice(), 1);
    EXPECT_EQ(Position(*unit, 1), (std::array<double, 3>{10000.0, 10000.0, 5000.0}));
    EXPECT_EQ(Position(*unit, 2), (std::array<double, 3>{-1.0, -1.0, -1.0}));
    EXPECT_EQ(Position(*unit, 3), (std::array<double, 3>{10000.0, 10000.0, 5000.0}));

    ASSERT_EQ(unit->SetCurrentDevice(3), 0);
    EXPECT_EQ(unit->SetCurrentPosition(3, 10100.0, 10000.0, 5000.0), 0);
    EXPECT_EQ(rig.sim(0).Position(3), (sim::Counts{kAt + k100, kAt, kAtZ}));
  }
}

}  // namespace
}  // namespace quaverton::testing
