// Tests set up units that no controller identified: what identification would have given them,
// written straight into the parts that own it.
#pragma once

#include <atomic>
#include <cstdint>

#include "unit/controller_unit.h"

namespace quaverton {

struct UnitTestAccess {
  static std::atomic<double>& Firmware(ControllerUnit& u) { return u.firmwareVersion_; }
  static std::atomic<std::int32_t>& ActiveDevice(ControllerUnit& u) { return u.devices_.active_; }
  static std::atomic<bool>& Ready(ControllerUnit& u) { return u.ready_; }
  static std::atomic<std::int32_t>& StraightLine(ControllerUnit& u) { return u.straightLine_; }
  static std::atomic<std::int32_t>& StraightSpeed(ControllerUnit& u) { return u.straightSpeed_; }
  static void SetLinkActive(ControllerUnit& u, std::int32_t flag) { u.linking_.SetActive(flag); }
};

}  // namespace quaverton
