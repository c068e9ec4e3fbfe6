// A unit opened through the registry on a simulated controller, for the motion tests.
//
// Every test process gets its own port folder and profile folder, so tests run side by side
// (ctest -j) without sharing a port link or a serial log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/unit_registry.h"
#include "sim/simulator.h"
#include "support/scratch_folder.h"
#include "support/serial_log_file.h"
#include "support/simulated_controller.h"
#include "unit/controller_unit.h"

namespace quaverton::testing {

constexpr int kComNumber = 7;

class SimUnit {
 public:
  explicit SimUnit(const sim::SimConfig& config) : sim_(config) {
    UsePortFolder(folder_.Path());
    UseProfileFolder(folder_.Path());
    if (!StartLinked(sim_, folder_.Path(), kComNumber)) return;
    registry_ = std::make_unique<UnitRegistry>();
    handle_ = registry_->InitializeUnit(kComNumber);
    unit_ = registry_->Find(handle_);
  }
  ~SimUnit() {
    registry_.reset();  // closes the unit before the simulator goes
    sim_.Stop();
  }

  ControllerUnit* unit() const { return unit_; }
  sim::Simulator& sim() { return sim_; }

  /// Waits until the poller has finished `count` more position updates.
  bool WaitForUpdates(int count, int timeoutMs = 5000) {
    // An update is done once the query after it has started, so wait for one query more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::size_t start = FramesOf(sim_, 'C').size();
    while (FramesOf(sim_, 'C').size() < start + count + 1) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string LogText() const { return SerialLogText(folder_.Path()); }

 private:
  // Made first and removed last: the simulator's link and the unit's log live in it.
  ScratchFolder folder_{"quaverton-motion-"};
  sim::Simulator sim_;
  std::unique_ptr<UnitRegistry> registry_;
  std::int32_t handle_ = 0;
  ControllerUnit* unit_ = nullptr;
};

}  // namespace quaverton::testing
