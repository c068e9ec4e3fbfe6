// A unit opened through the registry on a simulated controller, for the motion tests.
//
// Every test process gets its own port folder and profile folder, so tests run side by side
// (ctest -j) without sharing a port link or a serial log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/unit_registry.h"
#include "sim/simulator.h"
#include "unit/controller_unit.h"

namespace quaverton::testing {

constexpr int kComNumber = 7;

inline std::filesystem::path MakeScratchFolder() {
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto dir = base / ("quaverton-motion-" + std::to_string(seed()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

/// Frames of one letter among the simulator's records.
inline std::vector<sim::Record> FramesOf(const sim::Simulator& sim, std::uint8_t letter) {
  std::vector<sim::Record> out;
  for (auto& r : sim.Frames())
    if (!r.bytes.empty() && r.bytes[0] == letter) out.push_back(r);
  return out;
}

/// Frames other than the poller's position queries.
inline std::vector<std::vector<std::uint8_t>> CommandFrames(const sim::Simulator& sim) {
  std::vector<std::vector<std::uint8_t>> out;
  for (auto& r : sim.Frames())
    if (!r.bytes.empty() && r.bytes[0] != 'C') out.push_back(r.bytes);
  return out;
}

/// The 13-byte move frame of three counts.
inline std::vector<std::uint8_t> MoveFrame(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  std::vector<std::uint8_t> f{'M'};
  for (std::uint32_t v : {x, y, z})
    for (int b = 0; b < 4; ++b) f.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  return f;
}

class SimUnit {
 public:
  explicit SimUnit(const sim::SimConfig& config) : sim_(config) {
    folder_ = MakeScratchFolder();
    setenv("QUAVERTON_PORT_DIR", folder_.c_str(), 1);
    setenv("USERPROFILE", folder_.c_str(), 1);
    if (!sim_.Start() || !sim_.LinkAs(folder_.string(), kComNumber)) return;
    registry_ = std::make_unique<UnitRegistry>();
    handle_ = registry_->InitializeUnit(kComNumber);
    unit_ = registry_->Find(handle_);
  }
  ~SimUnit() {
    registry_.reset();  // closes the unit before the simulator goes
    sim_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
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

  std::string LogText() const {
    std::ifstream in(folder_ / "Quaverton_SerialLog.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  sim::Simulator sim_;
  std::filesystem::path folder_;
  std::unique_ptr<UnitRegistry> registry_;
  std::int32_t handle_ = 0;
  ControllerUnit* unit_ = nullptr;
};

/// Moves end in a few milliseconds, so that an acknowledged move never runs into its time limit.
inline sim::SimConfig FastConfig() {
  sim::SimConfig c;
  c.speedUmPerS = 1.0e6;
  return c;
}

}  // namespace quaverton::testing
