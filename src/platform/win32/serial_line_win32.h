// The line set-up of a Win32 port as a device-control block: what the module asks the driver for.
//
// Kept apart from the calls that hand it over, so that the block can be checked field by field
// without a port.
#pragma once

#include <windows.h>

#include <cstdint>

namespace quaverton::platform::win32 {

/// \brief The block to hand to SetCommState, made from the one GetCommState `reported`: `baud`,
///        8 data bits, no parity, 1 stop bit, binary, no flow control of either kind, DTR and
///        RTS off, no byte dropped or replaced (0x00 bytes kept, parity and framing errors
///        leaving the byte as it came), no abort on error, input while DSR is low kept. Drivers
///        keep a port's settings from one open to the next, so every field that changes how the
///        bytes pass is set; only the XON/XOFF limits and the special characters (unused with
///        the above) stay as reported.
DCB LineSettings(const DCB& reported, std::uint32_t baud);

/// \brief `line` with the standard XON and XOFF characters, 0x11 and 0x13. Some drivers report
///        the two equal and then refuse every SetCommState with 87 (invalid parameter), flow
///        control on or off.
DCB WithStandardFlowCharacters(DCB line);

}  // namespace quaverton::platform::win32
