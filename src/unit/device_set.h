// The four devices of a controller together: each one's state, the one the controller has
// selected (the active device) and which of them identification found.
#pragma once

#include <atomic>
#include <cstdint>

#include "unit/device.h"
#include "unit/result_codes.h"

namespace quaverton {

struct UnitTestAccess;

/// Threads. The devices say their own rules (unit/device.h). The active device is written by
/// whoever holds the unit's line (a select, a reply that names another device, identification)
/// and read anywhere.
class DeviceSet {
 public:
  /// Device 1 to 4; nullptr for any other number: the one place a number becomes a device.
  Device* At(std::int32_t number) {
    return IsDeviceNumber(number) ? &devices_[number - 1] : nullptr;
  }
  const Device* At(std::int32_t number) const {
    return IsDeviceNumber(number) ? &devices_[number - 1] : nullptr;
  }
  Device* begin() { return devices_; }
  Device* end() { return devices_ + kDeviceCount; }
  const Device* begin() const { return devices_; }
  const Device* end() const { return devices_ + kDeviceCount; }

  /// The device the controller has selected (0 before identification found one).
  std::int32_t Active() const { return active_.load(); }
  void SetActive(std::int32_t device) { active_.store(device); }

  /// The connection flags, as identification read them (GetDeviceMask).
  void Mask(std::int32_t mask[kDeviceCount]) const {
    for (int d = 0; d < kDeviceCount; ++d) mask[d] = devices_[d].connected.load();
  }

 private:
  friend struct UnitTestAccess;  // tests/support/unit_access.h sets up units no controller made

  Device devices_[kDeviceCount];
  std::atomic<std::int32_t> active_{0};
};

}  // namespace quaverton
