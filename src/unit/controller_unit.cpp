// Construction of a unit, and the one place that turns a device number into a device.
#include "unit/controller_unit.h"

namespace quaverton {

// Every part starts in its construction state through its own initialisers: no port, no thread,
// the pause flags at -1 (every handshake gives up until a poller runs), offline (-1), a master
// with no partner, linking off, the devices zeroed. The log comes last, so a unit whose port then
// fails to open has still written its header.
ControllerUnit::ControllerUnit() {
  line_.OpenLog();
  line_.SetStopHook(Line::WrittenHook{&ControllerUnit::OnStopWritten, this});
}

Device* ControllerUnit::DeviceAt(std::int32_t number) {
  return devices_.At(number);
}

const Device* ControllerUnit::DeviceAt(std::int32_t number) const {
  return devices_.At(number);
}

}  // namespace quaverton
