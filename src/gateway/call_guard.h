// The module boundary's last line: whatever a command throws becomes a result code.
#pragma once

#include <cstdint>
#include <exception>

#include "unit/result_codes.h"

namespace quaverton {

/// \brief Runs `command` and hands back its result; an exception of any kind becomes -1, since
///        an exception crossing mexFunction would take the user's MATLAB session down with it.
template <typename Command>
std::int32_t GuardedResult(Command&& command) noexcept {
  try {
    return command();
  } catch (const std::exception&) {
    return kResultRefused;
  } catch (...) {
    return kResultRefused;
  }
}

}  // namespace quaverton
