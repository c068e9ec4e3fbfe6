// Test fixture: a simulated controller linked as a COM port in a private folder, and a unit on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "simulator.h"
#include "unit/controller_unit.h"

namespace quaverton::testing {

// The frames a simulator received, one text each: the letter, then any operand bytes in decimal
// ("C", "I 2"). Identification sequences read as lists of these.
inline std::vector<std::string> FrameTexts(const std::vector<sim::Record>& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) {
    std::string text;
    for (std::size_t i = 0; i < record.bytes.size(); ++i) {
      if (i == 0) {
        const auto letter = record.bytes[0];
        text = letter >= 0x20 && letter < 0x7F ? std::string(1, static_cast<char>(letter))
                                               : std::to_string(letter);
      } else {
        text += " " + std::to_string(record.bytes[i]);
      }
    }
    texts.push_back(text);
  }
  return texts;
}

// Ports and the serial log live in a folder of the test's own, never in the real home.
class PortFolder {
 public:
  PortFolder() {
    char pattern[] = "/tmp/quaverton-lifecycle-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made != nullptr) path_ = made;
    setenv("QUAVERTON_PORT_DIR", path_.c_str(), 1);
    setenv("USERPROFILE", path_.c_str(), 1);
  }
  ~PortFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PortFolder(const PortFolder&) = delete;
  PortFolder& operator=(const PortFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class UnitOnSim : public ::testing::Test {
 protected:
  static constexpr int kCom = 3;

  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty()) << "no temporary folder";
    pollIntervalMs.store(64);
  }

  void TearDown() override {
    unit.reset();  // stops the poller before the simulator goes away
    sims.clear();
  }

  // Starts a simulator and links it as COM<com>. \return it, or nullptr (the test is skipped).
  sim::Simulator* StartSim(const sim::SimConfig& config, int com = kCom) {
    auto simulator = std::make_unique<sim::Simulator>(config);
    if (!simulator->Start() || !simulator->LinkAs(folder_.path(), com)) return nullptr;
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

  ControllerUnit& NewUnit() {
    unit = std::make_unique<ControllerUnit>();
    return *unit;
  }

  const std::string& folder() const { return folder_.path(); }

  std::vector<std::unique_ptr<sim::Simulator>> sims;
  std::unique_ptr<ControllerUnit> unit;

 private:
  PortFolder folder_;
};

#define QUAVERTON_START_SIM(var, ...)                              \
  sim::Simulator* var = StartSim(__VA_ARGS__);                     \
  if (var == nullptr) GTEST_SKIP() << "no pseudo-terminal available"

}  // namespace quaverton::testing
