// A one-letter action for a device named by the caller, not for whichever device the controller
// has selected when the letter goes out.
//
// The controller sends an action to its active device, and a partner's linked propagation leaves
// the follower it moved selected. An action that belongs to one device (the work position after
// that device's home) therefore selects it again first, under the same exclusive access as the
// letter, so that nothing can select another device between the two.
#include <cstdint>

#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

/// \brief `letter` for device `number`, selected first when it is not the active one (MATLAB
///        thread). \return the reply bytes of the letter, or -1 (nothing sent) when there is no
///        poller or no such device.
std::int32_t ControllerUnit::CommandLetterFor(std::int32_t number, std::uint8_t letter) {
  if (DeviceAt(number) == nullptr) return kResultRefused;
  if (!PausePoller()) return kResultRefused;
  ResumeOnExit resume(*this);  // declared first, so it runs after the mutex is released
  // The line alone, as TransactLocked takes it: the work position (up to 10 s) must not hold up
  // the linked units beside it.
  CommHold comm(*this);
  ConfirmController(linking_.Active());
  if (!ActionAllowed(letter, number)) return kResultRefused;
  if (devices_.Active() != number) {
    SelectDevice(number);
    devices_.SetActive(number);
    platform::SleepMs(protocol::kSelectSettleMs);
  }
  return Exchange(letter, nullptr, 0, nullptr, 0, number);
}

}  // namespace quaverton
