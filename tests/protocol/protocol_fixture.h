// Test fixture: simulated controllers on ptys, units talking to them, and the serial log parsed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "support/scratch_folder.h"
#include "support/serial_log_file.h"
#include "support/unit_access.h"
#include "unit/controller_unit.h"

namespace quaverton::testing {

/// Seconds that `body` takes, on a steady clock.
template <typename Body>
double SecondsOf(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Owns simulators linked as COM ports in a temporary port folder and units opened on them, set
/// up by hand the way identification would leave them. The profile folder (and so the serial
/// log) is temporary too.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  struct Station {
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<ControllerUnit> unit;
  };

  /// Starts a simulator as COM<comNumber> and a unit with its port open on it: firmware
  /// `firmwareVersion`, ready, the simulator's active device selected, 0.0625 µm steps.
  Station& AddStation(int comNumber, const sim::SimConfig& config = sim::SimConfig(),
                      double firmwareVersion = 3.0);
  /// The first station's parts.
  ControllerUnit& Unit() { return *stations_.front().unit; }
  sim::Simulator& Sim() { return *stations_.front().sim; }

  std::string LogPath() const { return SerialLogPath(profileFolder_.Path()); }
  std::string LogText() const { return SerialLogText(profileFolder_.Path()); }
  std::vector<LogEntry> Log() const { return ParseLog(LogText()); }
  /// Points the profile folder somewhere else (for units constructed from now on).
  void SetProfileFolder(const std::string& folder) { UseProfileFolder(folder); }

  ScratchFolder portFolder_{"quaverton-protocol-"};
  ScratchFolder profileFolder_{"quaverton-protocol-"};
  std::vector<Station> stations_;
};

}  // namespace quaverton::testing
