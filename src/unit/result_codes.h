// Result values that operations return and the gateway hands to MATLAB as doubles.
#pragma once

#include <cstdint>

namespace quaverton {

constexpr std::int32_t kResultOk = 0;        // success
constexpr std::int32_t kResultRefused = -1;  // the all-ones value: no such unit, no poller to park,
                                             // no valid device number, a move past the step limit
                                             // or a target that is not a number; nothing was sent
constexpr std::int32_t kResultUnknownCommand = -999;  // gateway only: no command of that name
// Open also returns the OS error code of the port open (2: no such port, 5: held elsewhere).

constexpr int kDeviceCount = 4;  // devices of one controller, numbered 1 to 4

/// True for a device number that indexes the per-device arrays (1 to 4).
constexpr bool IsDeviceNumber(std::int32_t device) { return device >= 1 && device <= kDeviceCount; }

}  // namespace quaverton
