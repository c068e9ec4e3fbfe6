// A restarted controller is identified again where identification meets the rest of the unit:
// while something keeps it from being completed, while linking is switched on, and for the
// firmware the controller names again.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "support/mutex_holder.h"
#include "tests/coordination/coordination_rig.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;
// Longer than one unanswered query (2 s): the poller sees the controller silent.
constexpr int kSilentMs = 2500;

using Clock = std::chrono::steady_clock;

bool WaitPoweredOn(const sim::Simulator& simulator, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!simulator.PoweredOn()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::array<double, 3> Position(const ControllerUnit& unit, int device) {
  std::array<double, 3> p{};
  unit.GetCurrentPosition(device, p.data());
  return p;
}

// What keeps a controller that answers again from being identified at once.
struct HoldCase {
  const char* name;
  bool registryBusy;  // another operation holds the registry mutex (a linked unit's references
                      // are taken under it); else the status reply names no active device
};
void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class UntilIdentified : public ::testing::TestWithParam<HoldCase> {};

// Device 1 at +1000 µm, then linked with device 2; the restart puts device 1 back at its start.
// Every update hears the controller, none can identify it: the unit stays offline and takes none
// of its readings, so the restart's jump is no hand move and the follower stays where it is. Once
// identification can be completed the unit is online with the counts of now, and nothing has
// moved.
TEST_P(UntilIdentified, TheUnitStaysOfflineAndMovesNothing) {
  const HoldCase& c = GetParam();
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetCurrentPosition(1, 11000.0, 10000.0, 5000.0), 0);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));

  std::unique_ptr<MutexHolder> registry;
  if (c.registryBusy) {
    registry = std::make_unique<MutexHolder>(unit->RegistryMutex());
  } else {
    sim::Faults faults;
    faults.kActiveZero = true;
    rig.sim(0).SetFaults(faults);
  }
  rig.sim(0).Restart(kSilentMs);
  ASSERT_TRUE(WaitOnline(*unit, 0, 5000)) << "the silence went unnoticed";
  ASSERT_TRUE(WaitPoweredOn(rig.sim(0), 5000));
  rig.sim(0).ClearRecords();
  ASSERT_TRUE(rig.WaitForUpdates(0, 2, 8000));
  EXPECT_EQ(unit->GetDeviceStatus(), 0);
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());

  if (c.registryBusy) {
    registry.reset();
  } else {
    rig.sim(0).SetFaults(sim::Faults());
  }
  ASSERT_TRUE(WaitOnline(*unit, 1, 5000)) << "the controller was not taken back";
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  EXPECT_EQ(Position(*unit, 1), (std::array<double, 3>{10000.0, 10000.0, 5000.0}));
  EXPECT_EQ(Position(*unit, 2), (std::array<double, 3>{10000.0, 10000.0, 5000.0}));
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
  EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt, kAt, kAtZ}));
}

INSTANTIATE_TEST_SUITE_P(
    Comeback, UntilIdentified,
    ::testing::Values(HoldCase{"RegistryBusy", true}, HoldCase{"NoActiveDeviceNamed", false}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

// Linking switched on the moment a restarted controller is heard again. SetLinkXY holds the
// unit's line while it waits for its partner's, which a command of the partner's keeps busy; the
// poller's next update, which found linking still off, waits for the line meanwhile and then
// hears the controller. Device 1 stood 1000 µm from device 2 before the restart and beside it
// after: the references are taken where the restart put the devices, and the next linked move
// keeps the offsets of now.
TEST(ComebackLinking, SwitchedOnWhileTheControllerIsHeardAgain) {
  Rig rig({Connected({1, 2}), Connected({1})});
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  ASSERT_EQ(b->SetLinkXY(1), 0);  // linked: SetLinkXY on A waits for its line
  ASSERT_EQ(a->SetCurrentPosition(1, 11000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));

  {
    MutexHolder partnerLine(b->CommMutex());
    rig.sim(0).Restart(kSilentMs);
    ASSERT_TRUE(WaitOnline(*a, 0, 5000)) << "the silence went unnoticed";
    // The partner's command ends 3 s after the silence was seen: after the poller's second
    // unanswered query (its 2 s budget, a 400 ms read slice over at most, and the pause).
    std::thread partnerCommand([&partnerLine] {
      SleepMs(3000);
      partnerLine.Release();
    });
    const std::int32_t linking = a->SetLinkXY(3);
    const std::int32_t online = a->GetDeviceStatus();
    partnerCommand.join();
    ASSERT_EQ(linking, 0);
    ASSERT_EQ(online, 0) << "the controller was identified before linking was on";
  }
  ASSERT_TRUE(WaitOnline(*a, 1, 5000)) << "the controller was not taken back";
  ASSERT_EQ(b->SetLinkXY(0), 0);  // the partner no longer follows

  ASSERT_EQ(a->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt + k100, kAt, kAtZ}));
  EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt + k100, kAt, kAtZ}));
}

// The firmware a restarted controller names in its status reply, read as identification reads it
// at the open: the hexadecimal major and minor as "%X.%02X". One that names 3.00 stays a current
// controller (the other way round it would read as 0.03, an old one).
struct FirmwareCase {
  const char* name;
  std::uint8_t major, minor;
  std::int32_t version;
};
void PrintTo(const FirmwareCase& c, std::ostream* out) { *out << c.name; }

class FirmwareAfterARestart : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareAfterARestart, IsTheOneTheControllerNames) {
  const FirmwareCase& c = GetParam();
  sim::SimConfig config = Connected({1});
  config.firmwareMajor = c.major;
  config.firmwareMinor = c.minor;
  Rig rig({config});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->GetVersion(), c.version);
  const double firmware = unit->Firmware();

  rig.sim(0).Restart(kSilentMs);
  ASSERT_TRUE(WaitOnline(*unit, 0, 5000)) << "the silence went unnoticed";
  ASSERT_TRUE(WaitOnline(*unit, 1, 10000)) << "the controller was not taken back";
  EXPECT_EQ(unit->GetVersion(), c.version);
  EXPECT_EQ(unit->Firmware(), firmware);
}

INSTANTIATE_TEST_SUITE_P(
    Comeback, FirmwareAfterARestart,
    ::testing::Values(FirmwareCase{"v3_30", 3, 0x30, 330}, FirmwareCase{"v3_00", 3, 0x00, 300}),
    [](const ::testing::TestParamInfo<FirmwareCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quaverton::testing
