// Test fixture: a simulated controller linked as a COM port in a private folder, and a unit on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator.h"
#include "support/scratch_folder.h"
#include "support/simulated_controller.h"
#include "support/unit_access.h"
#include "unit/controller_unit.h"

namespace quaverton::testing {

class UnitOnSim : public ::testing::Test {
 protected:
  static constexpr int kCom = 3;

  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty()) << "no temporary folder";
    // Ports and the serial log live in the test's own folder, never in the real home.
    UsePortFolder(folder_.Path());
    UseProfileFolder(folder_.Path());
    pollIntervalMs.store(64);
  }

  void TearDown() override {
    unit.reset();  // stops the poller before the simulator goes away
    sims.clear();
  }

  // Starts a simulator and links it as COM<com>. \return it, or nullptr (the test is skipped).
  sim::Simulator* StartSim(const sim::SimConfig& config, int com = kCom) {
    auto simulator = std::make_unique<sim::Simulator>(config);
    if (!StartLinked(*simulator, folder_.Path(), com)) return nullptr;
    sims.push_back(std::move(simulator));
    return sims.back().get();
  }

  static sim::SimConfig Config(std::uint8_t major, std::uint8_t minor,
                               std::vector<int> connected, int active) {
    sim::SimConfig config;
    config.firmwareMajor = major;
    config.firmwareMinor = minor;
    for (bool& flag : config.connected) flag = false;
    for (int device : connected) config.connected[device - 1] = true;
    config.activeDevice = active;
    // A different place per device shows which device each read went to.
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t base = 16000u * static_cast<std::uint32_t>(i + 1);
      config.position[i] = {base, base + 1600, base + 3200};
    }
    return config;
  }

  // Once a unit is closed nothing of it may reach the line again: its poller is gone.
  static void ExpectSilent(sim::Simulator& simulator) {
    const std::size_t frames = simulator.Frames().size();
    EXPECT_EQ(simulator.WaitForFrames(frames + 1, 400), frames);
  }

  ControllerUnit& NewUnit() {
    unit = std::make_unique<ControllerUnit>();
    return *unit;
  }

  const std::string& folder() const { return folder_.Path(); }

  std::vector<std::unique_ptr<sim::Simulator>> sims;
  std::unique_ptr<ControllerUnit> unit;

 private:
  ScratchFolder folder_{"quaverton-lifecycle-"};
};

#define QUAVERTON_START_SIM(var, ...)                              \
  sim::Simulator* var = StartSim(__VA_ARGS__);                     \
  if (var == nullptr) GTEST_SKIP() << "no pseudo-terminal available"

}  // namespace quaverton::testing
