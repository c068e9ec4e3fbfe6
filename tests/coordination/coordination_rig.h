// Several simulated controllers, each opened as a unit of one registry, for the coordination
// suites: linked devices on one unit and dual units on two.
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
#include "support/simulated_controller.h"
#include "unit/controller_unit.h"

namespace quaverton::testing {

class Rig {
 public:
  static constexpr int kFirstCom = 3;  // controller k is COM(3 + k)

  explicit Rig(const std::vector<sim::SimConfig>& configs) {
    UsePortFolder(folder_.Path());
    UseProfileFolder(folder_.Path());
    registry_ = std::make_unique<UnitRegistry>();
    for (std::size_t k = 0; k < configs.size(); ++k) {
      sims_.push_back(std::make_unique<sim::Simulator>(configs[k]));
      handles_.push_back(0);
      if (!StartLinked(*sims_[k], folder_.Path(), kFirstCom + static_cast<int>(k))) continue;
      Open(static_cast<int>(k));
    }
  }
  ~Rig() {
    registry_.reset();  // every unit closes before its simulator goes
    for (auto& s : sims_) s->Stop();
  }

  /// Opens controller k as a unit (again). \return its handle, or what the open answered.
  std::int32_t Open(int k) {
    handles_[k] = registry_->InitializeUnit(kFirstCom + k);
    return handles_[k];
  }
  UnitRegistry& registry() { return *registry_; }
  /// The profile (and port) folder: the serial log is written there.
  std::string Folder() const { return folder_.Path(); }
  std::int32_t handle(int k) const { return handles_[k]; }
  ControllerUnit* unit(int k) const { return registry_->Find(handles_[k]); }
  sim::Simulator& sim(int k) { return *sims_[k]; }

  /// Waits until controller k's poller has finished `count` more position updates.
  bool WaitForUpdates(int k, int count, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::size_t start = FramesOf(*sims_[k], 'C').size();
    while (FramesOf(*sims_[k], 'C').size() < start + count + 1) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  /// Waits until controller k has device `device` at X = x microsteps (a knob turn or a move
  /// under way). \return false when it is not there within the time.
  bool WaitForX(int k, int device, std::uint32_t x, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (sims_[k]->Position(device).x != x) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  /// The frames controller k received other than position queries, as "I 2" and "M x y z"
  /// (counts in decimal).
  std::vector<std::string> Commands(int k) const {
    std::vector<std::string> out;
    for (const auto& r : sims_[k]->Frames()) {
      if (r.bytes.empty() || r.bytes[0] == 'C') continue;
      out.push_back(Describe(r.bytes));
    }
    return out;
  }

  static std::string Describe(const std::vector<std::uint8_t>& b) {
    if (b.size() == 13 && b[0] == 'M') {
      std::string text = "M";
      for (int axis = 0; axis < 3; ++axis) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[1 + 4 * axis + i]) << (8 * i);
        text += " " + std::to_string(v);
      }
      return text;
    }
    std::vector<sim::Record> one(1);
    one[0].bytes = b;
    return FrameTexts(one)[0];
  }

  static std::string Move(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return "M " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z);
  }

 private:
  ScratchFolder folder_{"quaverton-coordination-"};
  std::vector<std::unique_ptr<sim::Simulator>> sims_;
  std::unique_ptr<UnitRegistry> registry_;
  std::vector<std::int32_t> handles_;
};

/// The move frames among Rig::Commands.
inline std::vector<std::string> MovesOf(const std::vector<std::string>& commands) {
  std::vector<std::string> moves;
  for (const auto& c : commands) {
    if (c.rfind("M ", 0) == 0) moves.push_back(c);
  }
  return moves;
}

/// The default controller with fast moves and these devices connected.
inline sim::SimConfig Connected(std::initializer_list<int> devices) {
  sim::SimConfig config = FastConfig();
  for (bool& c : config.connected) c = false;
  for (int d : devices) config.connected[d - 1] = true;
  return config;
}

/// The same with every axis travelling at `speed` µm/s, so that the poller reads moves on their
/// way.
inline sim::SimConfig Slow(std::initializer_list<int> devices, double speed) {
  sim::SimConfig config = Connected(devices);
  config.speedUmPerS = speed;
  return config;
}

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/// Waits until no device of controller k moves any more (at most timeoutMs).
inline bool WaitAtRest(Rig& rig, int k, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool moving = false;
    for (int d = 1; d <= 4; ++d) moving = moving || rig.sim(k).Moving(d);
    if (!moving) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    SleepMs(20);
  }
}

/// Waits until the unit's status is `online` (at most timeoutMs).
inline bool WaitOnline(const ControllerUnit& unit, std::int32_t online, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (unit.GetDeviceStatus() != online) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    SleepMs(5);
  }
  return true;
}

/// Controllers 0 and 1 paired (0 the master), linking on in both with these members.
inline bool LinkPair(Rig& rig, std::int32_t masterMask, std::int32_t secondMask) {
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  return a != nullptr && b != nullptr &&
         rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)) == 0 &&
         b->SetLinkXY(secondMask) == 0 && a->SetLinkXY(masterMask) == 0;
}

}  // namespace quaverton::testing
