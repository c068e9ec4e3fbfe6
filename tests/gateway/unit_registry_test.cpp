// The unit registry with no controller attached: handles, teardown, failed opens, the port list.
#include "gateway/unit_registry.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quaverton {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose slave stands in for a serial port.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
};

// A private port folder and profile folder, so nothing touches the real home.
class UnitRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quaverton-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ports_ = root_ / "ports";
    fs::create_directories(ports_);
    fs::create_directories(root_ / "profile");
    setenv("QUAVERTON_PORT_DIR", ports_.c_str(), 1);
    setenv("USERPROFILE", (root_ / "profile").c_str(), 1);
  }
  void TearDown() override {
    for (platform::SerialHandle h : held_) platform::SerialClose(h);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Links COM<n> to a new pty and keeps the pty open for the test.
  void AddPort(int n) {
    ptys_.emplace_back(new Pty());
    ASSERT_FALSE(ptys_.back()->path.empty()) << "openpty failed";
    fs::create_symlink(ptys_.back()->path, ports_ / ("COM" + std::to_string(n)));
  }
  // Opens COM<n> the way a unit does and keeps it, so that every other open is refused.
  platform::SerialHandle Hold(int n) {
    platform::SerialHandle h = platform::kNoSerial;
    const std::string name = "COM" + std::to_string(n);
    EXPECT_EQ(platform::SerialOpen(name.c_str(), ControllerUnit::kBaudRate, &h), 0) << name;
    if (h != platform::kNoSerial) held_.push_back(h);
    return h;
  }
  void Release(platform::SerialHandle h) {
    platform::SerialClose(h);
    held_.erase(std::find(held_.begin(), held_.end(), h));
  }
  std::vector<std::int32_t> Ports(UnitRegistry& registry, std::int32_t capacity) {
    std::vector<std::int32_t> list(static_cast<std::size_t>(capacity) + 1, 7777);  // sentinel
    const std::int32_t count = registry.GetAvailablePorts(list.data(), capacity);
    EXPECT_EQ(list[static_cast<std::size_t>(capacity)], 7777) << "wrote past the capacity";
    list.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
    return list;
  }

  fs::path root_, ports_;
  std::vector<std::unique_ptr<Pty>> ptys_;
  std::vector<platform::SerialHandle> held_;
};

TEST_F(UnitRegistryTest, EmptyRegistryNamesNoUnitForAnyHandle) {
  UnitRegistry registry;
  EXPECT_EQ(registry.alive, 1);
  EXPECT_TRUE(registry.registryMutex.Exists());
  EXPECT_EQ(registry.FindFreeSlot(), 1);
  for (std::int32_t handle : {INT32_MIN, -1, 0, 1, 8, 9, 1000, INT32_MAX}) {
    EXPECT_EQ(registry.Find(handle), nullptr) << "handle " << handle;
    EXPECT_EQ(registry.CloseUnit(handle), 0) << "handle " << handle;
  }
}

TEST_F(UnitRegistryTest, TornDownRegistryRefusesCloseAndSecondTeardown) {
  UnitRegistry registry;
  EXPECT_EQ(registry.CloseAllUnits(), 0);
  EXPECT_EQ(registry.alive, 0);
  EXPECT_EQ(registry.CloseAllUnits(), 1);
  EXPECT_EQ(registry.CloseUnit(0), -1);
  EXPECT_EQ(registry.CloseUnit(3), -1);
}

TEST_F(UnitRegistryTest, FailedOpenReturnsTheOsCodeAndLeavesEverySlotEmpty) {
  AddPort(2);
  Hold(2);
  fs::create_symlink(root_ / "gone", ports_ / "COM6");  // a link to a device that went away
  UnitRegistry registry;
  const struct {
    std::int32_t port, code;
  } cases[] = {{4, 2}, {6, 2}, {2, 5}, {0, 2}, {-7, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(registry.InitializeUnit(c.port), c.code) << "port " << c.port;
    EXPECT_EQ(registry.FindFreeSlot(), 1) << "port " << c.port;
    for (std::int32_t h = 0; h < UnitRegistry::kSlotCount; ++h) {
      EXPECT_EQ(registry.slots[h], nullptr) << "port " << c.port << ", slot " << h;
    }
  }
}

TEST_F(UnitRegistryTest, PortListIsAscendingWithHeldPortsNegativeAndMissingOnesSkipped) {
  // Made out of order; COM256 is beyond the probed range and COM7 dangles.
  for (int n : {255, 12, 1, 3, 256}) AddPort(n);
  fs::create_symlink(root_ / "gone", ports_ / "COM7");
  const platform::SerialHandle com3 = Hold(3);
  UnitRegistry registry;

  EXPECT_EQ(Ports(registry, 255), (std::vector<std::int32_t>{1, -3, 12, 255}));
  EXPECT_EQ(Ports(registry, 2), (std::vector<std::int32_t>{1, -3}));
  EXPECT_EQ(Ports(registry, 0), (std::vector<std::int32_t>{}));

  // The probe held nothing: the port it saw free is still free, and a released one is free again.
  Release(com3);
  EXPECT_EQ(Ports(registry, 255), (std::vector<std::int32_t>{1, 3, 12, 255}));
  EXPECT_NE(Hold(1), platform::kNoSerial);
}

}  // namespace
}  // namespace quaverton
