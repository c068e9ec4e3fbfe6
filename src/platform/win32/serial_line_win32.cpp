// The device-control block of the module's line.
#include "platform/win32/serial_line_win32.h"

namespace quaverton::platform::win32 {

DCB LineSettings(const DCB& reported, std::uint32_t baud) {
  DCB line = reported;
  line.DCBlength = sizeof(DCB);
  line.BaudRate = baud;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;  // Windows supports no other mode; some drivers report it clear
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_DISABLE;
  line.fDsrSensitivity = FALSE;     // set, every byte that comes while DSR is low is dropped
  line.fTXContinueOnXoff = TRUE;    // no XOFF ever holds the output back
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;          // set, a byte with a parity error is replaced
  line.fNull = FALSE;               // set, every 0x00 byte is dropped: each position reply has some
  line.fRtsControl = RTS_CONTROL_DISABLE;
  line.fAbortOnError = FALSE;       // set, one framing error stops every transfer until cleared
  return line;
}

DCB WithStandardFlowCharacters(DCB line) {
  line.XonChar = 0x11;
  line.XoffChar = 0x13;
  return line;
}

}  // namespace quaverton::platform::win32
