// Decimal-point number locale, Win32 half.
#include <clocale>

#include "platform/locale.h"

namespace quaverton::platform {

// The controller firmware's version text and the serial log both use a decimal point, whatever
// the user's regional settings say.
void SetDecimalPointLocale() { std::setlocale(LC_ALL, "English"); }

}  // namespace quaverton::platform
