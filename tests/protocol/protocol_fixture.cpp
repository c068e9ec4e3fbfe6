// Test fixture: simulated controllers on ptys, units talking to them, and the serial log parsed.
#include "protocol_fixture.h"

#include <cstdio>

#include "support/simulated_controller.h"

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
  EXPECT_EQ(unit.port.OpenPort(name.c_str(), ControllerUnit::kBaudRate), 0) << name;
  std::snprintf(unit.portName, sizeof unit.portName, "%s", name.c_str());
  unit.portNumber = comNumber;
  unit.firmwareVersion.store(firmwareVersion);
  unit.currentDevice.store(config.activeDevice);
  for (int i = 0; i < kDeviceCount; ++i) {
    unit.stepXY[i].store(0.0625);
    unit.stepZ[i].store(0.0625);
  }
  unit.ready.store(1);
  stations_.push_back(std::move(station));
  return stations_.back();
}

}  // namespace quaverton::testing
