// Decimal numbers read and written without the C runtime's locale: the locale belongs to the host
// program (MATLAB, Octave), which may use a decimal comma, and the module never changes it.
#pragma once

#include <cstddef>

namespace quaverton {

/// \brief Reads the decimal number at the start of `text`: an optional '-', digits with at most one
///        point among or after them (at least one digit in all), and an optional exponent (e or E,
///        an optional sign, at least one digit), rounded to the nearest double (ties to even), as
///        the "C" locale's strtod would, but without any locale. A '+' sign, leading blanks,
///        hexadecimal, "inf" and "nan" are not read. Any thread.
/// \param[out] value  the number; untouched when false is returned.
/// \return false when the text does not start with a number, or when its value is beyond the
///         range of a double (it overflows, or rounds to 0 without being 0).
bool ReadDecimal(const char* text, double* value);

/// \brief Writes `value` with `decimals` (0 to 9) digits after a point and a '-' before a negative
///        value, as printf's "%.*f" writes it under the "C" locale, whatever the host's locale;
///        not-a-number and infinities as printf writes them. Any thread.
/// \return the length of the text (as snprintf: the text is cut to capacity - 1 characters).
int WriteFixed(char* buffer, std::size_t capacity, double value, int decimals);

}  // namespace quaverton
