// Decimal-point number locale, POSIX half.
#include <clocale>

#include "platform/locale.h"

namespace quaverton::platform {

void SetDecimalPointLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace quaverton::platform
