// Test fixture: simulated controllers on ptys, units talking to them, and the serial log parsed.
#include "protocol_fixture.h"

#include <cstdio>

#include "support/simulated_controller.h"
#include "support/unit_access.h"

namespace quaverton::testing {

void ProtocolTest::SetUp() {
  ASSERT_FALSE(portFolder_.Path().empty());
  ASSERT_FALSE(profileFolder_.Path().empty());
  UsePortFolder(portFolder_.Path());
  SetProfileFolder(profileFolder_.Path());
}

void ProtocolTest::TearDown() {
  // Units first: each closes its port and gives back its share of the log.
  for (auto& station : stations_) station.unit.reset();
  stations_.clear();
}

ProtocolTest::Station& ProtocolTest::AddStation(int comNumber, const sim::SimConfig& config,
                                                double firmwareVersion) {
  Station station;
  station.sim = std::make_unique<sim::Simulator>(config);
  EXPECT_TRUE(StartLinked(*station.sim, portFolder_.Path(), comNumber))
      << "no pty for the simulator, or no link to it";
  station.unit = std::make_unique<ControllerUnit>();
  ControllerUnit& unit = *station.unit;
  const std::string name = "COM" + std::to_string(comNumber);
  EXPECT_EQ(unit.line().Open(name.c_str(), comNumber, ControllerUnit::kBaudRate), 0) << name;
  UnitTestAccess::Firmware(unit).store(firmwareVersion);
  UnitTestAccess::ActiveDevice(unit).store(config.activeDevice);
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    unit.DeviceAt(d)->stepXY.store(0.0625);
    unit.DeviceAt(d)->stepZ.store(0.0625);
  }
  UnitTestAccess::Ready(unit).store(1);
  stations_.push_back(std::move(station));
  return stations_.back();
}

}  // namespace quaverton::testing
