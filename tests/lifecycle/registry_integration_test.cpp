// The registry opening and closing real units on simulated controllers.
#include <unistd.h>

#include <string>
#include <vector>

#include "gateway/unit_registry.h"
#include "platform/platform.h"
#include "unit/call_status.h"
#include "transport/serial_log.h"
#include "unit_on_sim.h"

namespace quaverton::testing {
namespace {

class RegistryTest : public UnitOnSim {
 protected:
  // 0 when no handle of ours (or anyone's) holds the port.
  static std::int32_t Probe(int com) {
    SerialPort probe;
    return probe.ProbePort(("COM" + std::to_string(com)).c_str());
  }
};

TEST_F(RegistryTest, SamePortGivesTheSameHandleAndCloseFreesThePort) {
  QUAVERTON_START_SIM(simulator, Config(3, 0x30, {1, 2}, 2));
  UnitRegistry registry;

  ASSERT_EQ(registry.InitializeUnit(kCom), 1);
  ASSERT_NE(registry.Find(1), nullptr);
  EXPECT_EQ(registry.Find(1)->GetVersion(), 330);
  EXPECT_EQ(Probe(kCom), 5);  // held by the unit

  simulator->ClearRecords();
  EXPECT_EQ(registry.InitializeUnit(kCom), 1);
  for (const auto& text : FrameTexts(simulator->Frames())) EXPECT_EQ(text, "C");  // poller only

  EXPECT_EQ(registry.CloseUnit(1), 0);
  EXPECT_EQ(registry.Find(1), nullptr);
  EXPECT_EQ(Probe(kCom), 0);
  ExpectSilent(*simulator);
}

TEST_F(RegistryTest, FailedOpenFreesSlotAndPortAtOnce) {
  QUAVERTON_START_SIM(simulator, Config(3, 0x30, {1, 2}, 1));
  sim::Faults faults;
  faults.uCountZero = true;
  simulator->SetFaults(faults);
  UnitRegistry registry;

  EXPECT_EQ(registry.InitializeUnit(kCom), -1);
  EXPECT_EQ(registry.Find(1), nullptr);
  EXPECT_EQ(registry.FindFreeSlot(), 1);
  EXPECT_EQ(Probe(kCom), 0);

  EXPECT_EQ(registry.InitializeUnit(kCom + 1), 2);  // no such port
  EXPECT_EQ(registry.FindFreeSlot(), 1);
}

TEST_F(RegistryTest, CloseAllUnitsStopsEveryPollerAndClosesEveryPort) {
  std::vector<sim::Simulator*> simulators;
  for (int com = 1; com <= 3; ++com) {
    sim::Simulator* simulator = StartSim(Config(3, 0x30, {1}, 1), com);
    if (simulator == nullptr) GTEST_SKIP() << "no pseudo-terminal available";
    simulators.push_back(simulator);
  }
  UnitRegistry registry;
  for (int com = 1; com <= 3; ++com) ASSERT_EQ(registry.InitializeUnit(com), com);

  EXPECT_EQ(registry.CloseAllUnits(), 0);

  for (int com = 1; com <= 3; ++com) {
    EXPECT_EQ(registry.Find(com), nullptr);
    EXPECT_EQ(Probe(com), 0) << com;
    ExpectSilent(*simulators[static_cast<std::size_t>(com - 1)]);
  }
  EXPECT_EQ(registry.CloseUnit(1), -1);  // torn down
}

// A unit that could open no log works all the same, and the open says why there is none.
TEST_F(RegistryTest, AnOpenThatFindsNoLogSaysWhy) {
  QUAVERTON_START_SIM(simulator, Config(3, 0x30, {1}, 1));
  const std::string link = folder() + "/" + SerialLog::kFileName;
  ASSERT_EQ(::symlink((folder() + "/elsewhere.txt").c_str(), link.c_str()), 0);
  struct Case {
    std::string profile;
    std::string says;
  };
  const Case cases[] = {
      {folder(), link + " is a link"},
      {folder() + "/no such folder", "cannot be created or opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    UseProfileFolder(c.profile);
    UnitRegistry registry;
    ResetCallStatus();
    ASSERT_EQ(registry.InitializeUnit(kCom), 1);
    const CallStatus status = CurrentCallStatus();
    char identifier[64];
    char message[1024];
    DescribeCallStatus(status, "InitializeUnit", identifier, sizeof identifier, message,
                       sizeof message);
    EXPECT_STREQ(identifier, "QuavertonMex:noLog");
    EXPECT_NE(std::string(message).find("COM3 is open"), std::string::npos) << message;
    EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
    EXPECT_EQ(registry.Find(1)->GetVersion(), 330);
  }
}

// The system timer is held fine from the first open to the last close (Windows: 1 ms instead of
// 15.6 ms ticks, which would stretch every pause of the line): one hold per open unit, none left
// by an open that failed.
TEST_F(RegistryTest, TimerIsHeldFineWhileAnyUnitIsOpen) {
  std::vector<sim::Simulator*> simulators;
  for (int com = 1; com <= 3; ++com) {
    sim::Simulator* simulator = StartSim(Config(3, 0x30, {1}, 1), com);
    if (simulator == nullptr) GTEST_SKIP() << "no pseudo-terminal available";
    simulators.push_back(simulator);
  }
  sim::Faults faults;
  faults.uCountZero = true;
  simulators[2]->SetFaults(faults);
  ASSERT_EQ(platform::FineTimerHolds(), 0);
  UnitRegistry registry;

  ASSERT_EQ(registry.InitializeUnit(1), 1);
  EXPECT_EQ(platform::FineTimerHolds(), 1);
  ASSERT_EQ(registry.InitializeUnit(2), 2);
  EXPECT_EQ(registry.InitializeUnit(1), 1);  // the same unit again
  EXPECT_EQ(platform::FineTimerHolds(), 2);
  EXPECT_EQ(registry.InitializeUnit(3), -1);  // no controller: opened, then closed again
  EXPECT_EQ(registry.InitializeUnit(4), 2);   // no such port
  EXPECT_EQ(platform::FineTimerHolds(), 2);

  EXPECT_EQ(registry.CloseUnit(1), 0);
  EXPECT_EQ(platform::FineTimerHolds(), 1) << "the second unit is still open";
  EXPECT_EQ(registry.CloseUnit(2), 0);
  EXPECT_EQ(platform::FineTimerHolds(), 0);
  platform::FineTimerRelease();  // one release too many changes nothing
  EXPECT_EQ(platform::FineTimerHolds(), 0);
}

}  // namespace
}  // namespace quaverton::testing
