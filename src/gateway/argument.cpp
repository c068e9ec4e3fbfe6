// Conversions of MATLAB's numeric arguments into the integers the unit operations take.
#include "gateway/argument.h"

#include <cmath>

namespace quaverton {

namespace {

// Compare before converting: a double outside the range (or NaN) cast to int32 is undefined.
// The bounds are exact in a double; anything truncating into [INT32_MIN, INT32_MAX] passes.
bool TruncatesIntoInt32(double value) { return value > -2147483649.0 && value < 2147483648.0; }

}  // namespace

std::int32_t TruncateToInt32(double value) {
  if (!TruncatesIntoInt32(value)) return kIntegerInvalid;
  return static_cast<std::int32_t>(std::trunc(value));
}

std::int32_t FoldDeviceNumber(std::int32_t device) {
  // d - 1 in unsigned arithmetic: the wrap of INT32_MIN is defined there and gives INT32_MAX.
  const auto lowered = static_cast<std::int32_t>(static_cast<std::uint32_t>(device) - 1u);
  return lowered % 4 + 1;
}

std::int32_t DeviceFromDouble(double value) {
  if (!TruncatesIntoInt32(value)) return 0;
  return FoldDeviceNumber(TruncateToInt32(value));
}

}  // namespace quaverton
