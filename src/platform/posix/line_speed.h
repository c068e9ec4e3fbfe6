// Line speed of an open tty: the one POSIX set-up step that differs between operating systems.
#pragma once

#include <cstdint>

namespace quaverton::platform::posix {

/// \brief Sets input and output speed of the open tty `fd` to `baud` bits per second, after the
///        rest of the line set-up has been written. 128000 is no standard POSIX speed, so each OS
///        has its own way to ask for an arbitrary one.
/// \return 0, or the errno of the call that failed.
int SetLineSpeed(int fd, std::uint32_t baud);

}  // namespace quaverton::platform::posix
