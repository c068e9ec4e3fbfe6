// Test fixture: simulated controllers on ptys, units talking to them, and the serial log parsed.
#include "protocol_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "unit/serial_log.h"

namespace quaverton::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("quaverton-protocol-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) path_ = candidate.string();
  }
  if (path_.empty()) ADD_FAILURE() << "no temporary folder could be made";
}

TempFolder::~TempFolder() {
  std::error_code error;
  if (!path_.empty()) fs::remove_all(path_, error);
}

std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

std::vector<LogEntry> ParseLog(const std::string& text) {
  static const std::regex header(
      R"(Version: v1\.4\.4, Time: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] )"
      R"([0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})");
  static const std::regex bytesLine(R"(#([0-9]+): ([0-9]+\.[0-9]{3}) ([<>]) ((?:[0-9A-F]{2} )+))");
  static const std::regex target(R"(X=-?[0-9]+\.[0-9]{2} Y=-?[0-9]+\.[0-9]{2} Z=-?[0-9]+\.[0-9]{2})");
  std::vector<LogEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    LogEntry entry;
    entry.text = line;
    std::smatch match;
    if (line.empty()) {
      entry.kind = LogEntry::kEmpty;
    } else if (std::regex_match(line, header)) {
      entry.kind = LogEntry::kHeader;
    } else if (std::regex_match(line, match, bytesLine)) {
      entry.kind = match[3] == ">" ? LogEntry::kFrame : LogEntry::kReply;
      entry.port = std::stoi(match[1]);
      entry.seconds = std::stod(match[2]);
      entry.bytes = Hex(match[4]);
    } else if (line == "$ Timeout") {
      entry.kind = LogEntry::kTimeout;
    } else if (line == "$ Serial Error") {
      entry.kind = LogEntry::kSerialError;
    } else if (std::regex_match(line, target)) {
      entry.kind = LogEntry::kTarget;
    }
    entries.push_back(entry);
  }
  // A last line without its newline was cut short.
  if (!text.empty() && text.back() != '\n' && !entries.empty()) {
    entries.back().kind = LogEntry::kUnknown;
  }
  return entries;
}

void ProtocolTest::SetUp() {
  ASSERT_FALSE(portFolder_.Path().empty());
  ASSERT_FALSE(profileFolder_.Path().empty());
  ::setenv("QUAVERTON_PORT_DIR", portFolder_.Path().c_str(), 1);
  SetProfileFolder(profileFolder_.Path());
}

void ProtocolTest::TearDown() {
  // Units first: each closes its port and gives back its share of the log.
  for (auto& station : stations_) station.unit.reset();
  stations_.clear();
}

void ProtocolTest::SetProfileFolder(const std::string& folder) {
  ::setenv("USERPROFILE", folder.c_str(), 1);
}

ProtocolTest::Station& ProtocolTest::AddStation(int comNumber, const sim::SimConfig& config,
                                                double firmwareVersion) {
  Station station;
  station.sim = std::make_unique<sim::Simulator>(config);
  EXPECT_TRUE(station.sim->Start()) << "no pty for the simulator";
  EXPECT_TRUE(station.sim->LinkAs(portFolder_.Path(), comNumber));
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

std::string ProtocolTest::LogPath() const {
  return profileFolder_.Path() + "/" + SerialLog::kFileName;
}

std::string ProtocolTest::LogText() const {
  std::ifstream in(LogPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quaverton::test
