// A unit whose controller has gone quiet or whose line is down stays open in its slot: a new
// unit gets a slot of its own, and the quiet one comes back online once its controller does.
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

#include "gateway/unit_registry.h"
#include "unit_on_sim.h"

namespace quaverton::testing {
namespace {

// Waits for the status of `u` to become `status`. \return whether it did within `timeoutMs`.
bool WaitForStatus(const ControllerUnit& u, std::int32_t status, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (u.GetDeviceStatus() != status) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct OfflineCase {
  const char* name;
  std::function<void(sim::Simulator&)> lose;     // the controller goes away
  std::function<void(sim::Simulator&)> recover;  // and comes back
};
void PrintTo(const OfflineCase& c, std::ostream* out) { *out << c.name; }

class OfflineSlotTest : public UnitOnSim, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(OfflineSlotTest, OfflineUnitKeepsItsSlotAndComesBack) {
  const OfflineCase& c = GetParam();
  QUAVERTON_START_SIM(first, Config(3, 0x30, {1}, 1), kCom);
  QUAVERTON_START_SIM(second, Config(3, 0x30, {1}, 1), kCom + 1);
  UnitRegistry registry;
  ASSERT_EQ(registry.InitializeUnit(kCom), 1);
  ControllerUnit* quiet = registry.Find(1);
  ASSERT_NE(quiet, nullptr);

  c.lose(*first);
  // A silent controller's query first runs out its 2 s limit.
  ASSERT_TRUE(WaitForStatus(*quiet, 0, 5000)) << "the unit never went offline";

  EXPECT_EQ(registry.InitializeUnit(kCom + 1), 2);
  ASSERT_EQ(registry.Find(1), quiet) << "the open unit was replaced";  // else `quiet` is gone
  EXPECT_EQ(quiet->PortNumber(), kCom);
  ASSERT_NE(registry.Find(2), nullptr);
  EXPECT_EQ(registry.Find(2)->PortNumber(), kCom + 1);
  EXPECT_EQ(registry.FindFreeSlot(), 3);
  // Its own port still gives its handle.
  EXPECT_EQ(registry.InitializeUnit(kCom), 1);

  c.recover(*first);
  EXPECT_TRUE(WaitForStatus(*quiet, 1, 8000)) << "the unit in slot 1 did not come back";
  EXPECT_EQ(registry.Find(2)->GetDeviceStatus(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, OfflineSlotTest,
    ::testing::Values(
        OfflineCase{"silent",
                    [](sim::Simulator& s) {
                      sim::Faults faults;
                      faults.silent = true;
                      s.SetFaults(faults);
                    },
                    [](sim::Simulator& s) { s.SetFaults(sim::Faults()); }},
        OfflineCase{"lineDropped", [](sim::Simulator& s) { s.DropLine(); },
                    [](sim::Simulator& s) { s.RestoreLine(); }}),
    [](const ::testing::TestParamInfo<OfflineCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quaverton::testing
