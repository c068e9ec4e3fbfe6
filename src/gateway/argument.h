// Conversions of MATLAB's numeric arguments into the integers the unit operations take.
//
// These need nothing from mex.h, so the rules are tested without MATLAB; the entry point applies
// them to every argument it reads.
#pragma once

#include <cstdint>

namespace quaverton {

/// The integer that stands for "no usable value": NaN, out of range, or an argument of a type
/// the gateway does not read as a number.
constexpr std::int32_t kIntegerInvalid = INT32_MIN;

/// \brief Truncates toward zero (2.9 gives 2, -2.9 gives -2).
/// \return the integer, or kIntegerInvalid when `value` is NaN or lies outside the signed 32-bit
///         range (infinities included).
std::int32_t TruncateToInt32(double value);

/// \brief Folds a device number into 1..4: ((d - 1) rem 4) + 1 with the remainder taking the
///        dividend's sign, so 5 is 1 and 8 is 4. The subtraction wraps in 32 bits, which makes
///        INT32_MIN fold to 4.
/// \return 1..4, or 0, -1, -2 (no device) for 0 and most negative numbers.
std::int32_t FoldDeviceNumber(std::int32_t device);

/// \brief A device argument as MATLAB gave it: truncated and folded, except that a value with no
///        integer meaning (NaN, infinite, outside the signed 32-bit range) names no device. Its
///        stand-in INT32_MIN would fold to device 4, and a NaN must not move a real device.
/// \return 1..4, or 0, -1, -2 (no device).
std::int32_t DeviceFromDouble(double value);

}  // namespace quaverton
