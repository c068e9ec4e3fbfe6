// The rule by which a position update counts as movement of a device.
#pragma once

namespace quaverton {

/// \brief True when the device position changed between two updates. The comparisons are exact,
///        so a NaN counts as a change. A change of Z alone counts only while Z is linked
///        (`zCounts`): focusing a device by hand must not drag its linked devices along.
inline bool DeviceMoved(double prevX, double prevY, double prevZ, double x, double y, double z,
                        bool zCounts) {
  return x != prevX || y != prevY || (zCounts && z != prevZ);
}

}  // namespace quaverton
