// Decimal numbers read and written without the locale: exact reading through a small big-integer,
// fixed-point writing through integers.
#include "numbers/decimal_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quaverton {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A non-negative integer of any size, 32 bits a limb, the lowest first.
class BigNumber {
 public:
  explicit BigNumber(const std::string& digits) {
    for (char c : digits) MultiplyAdd(10, static_cast<std::uint32_t>(c - '0'));
  }
  explicit BigNumber(std::uint64_t v) {
    for (; v != 0; v >>= 32) limbs_.push_back(static_cast<std::uint32_t>(v));
  }

  void MultiplyAdd(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t v = static_cast<std::uint64_t>(limb) * factor + carry;
      limb = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }
  /// Divides in place. \return the remainder.
  std::uint32_t Divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      const std::uint64_t v = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(v / divisor);
      remainder = v % divisor;
    }
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
    return static_cast<std::uint32_t>(remainder);
  }
  void ShiftLeft(long bits) {
    if (limbs_.empty() || bits <= 0) return;
    limbs_.insert(limbs_.begin(), static_cast<std::size_t>(bits / 32), 0u);
    const int rest = static_cast<int>(bits % 32);
    if (rest == 0) return;
    std::uint32_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint32_t next = limb >> (32 - rest);
      limb = (limb << rest) | carry;
      carry = next;
    }
    if (carry != 0) limbs_.push_back(carry);
  }
  long BitLength() const {
    if (limbs_.empty()) return 0;
    long length = static_cast<long>(limbs_.size() - 1) * 32;
    for (std::uint32_t top = limbs_.back(); top != 0; top >>= 1) ++length;
    return length;
  }
  bool Bit(long i) const {
    if (i < 0) return false;
    const std::size_t limb = static_cast<std::size_t>(i / 32);
    return limb < limbs_.size() && ((limbs_[limb] >> (i % 32)) & 1u) != 0;
  }
  /// True when any bit below bit `i` is set.
  bool AnyBelow(long i) const {
    for (long b = 0; b < i && b < BitLength(); ++b) {
      if (b % 32 == 0 && i - b >= 32 && limbs_[static_cast<std::size_t>(b / 32)] == 0) {
        b += 31;
        continue;
      }
      if (Bit(b)) return true;
    }
    return false;
  }
  /// Shifts right by `bits`. \return whether the last bit shifted out was set (`half`) and any
  /// bit below it (`rest`).
  void ShiftRight(long bits, bool* half, bool* rest) {
    *half = Bit(bits - 1);
    *rest = AnyBelow(bits - 1);
    std::vector<std::uint32_t> out;
    for (long b = bits; b < BitLength(); b += 32) {
      std::uint32_t limb = 0;
      for (int i = 31; i >= 0; --i) limb = (limb << 1) | (Bit(b + i) ? 1u : 0u);
      out.push_back(limb);
    }
    while (!out.empty() && out.back() == 0) out.pop_back();
    limbs_.swap(out);
  }
  bool IsZero() const { return limbs_.empty(); }
  /// The number in decimal digits ("0" for zero).
  std::string Decimal() const {
    BigNumber left = *this;
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + left.Divide(10)));
    } while (!left.IsZero());
    return digits;
  }
  /// The bits from bit `from` up, at most 64 of them.
  std::uint64_t BitsFrom(long from) const {
    std::uint64_t v = 0;
    for (long b = BitLength() - 1; b >= from && b >= 0; --b) v = (v << 1) | (Bit(b) ? 1u : 0u);
    return v;
  }

 private:
  std::vector<std::uint32_t> limbs_;
};

// Digits beyond these change the value only through whether any of them is non-zero.
constexpr std::size_t kKeptDigits = 780;

}  // namespace

bool ReadDecimal(const char* text, double* value) {
  if (text == nullptr || value == nullptr) return false;
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;

  // The significant digits, without leading zeros; the value is digits x 10^exponent10.
  std::string digits;
  long long exponent10 = 0;
  bool anyDigit = false;
  bool droppedNonZero = false;
  auto take = [&](char c, bool fraction) {
    anyDigit = true;
    if (digits.empty() && c == '0') {
      if (fraction) --exponent10;
      return;
    }
    if (digits.size() < kKeptDigits) {
      digits.push_back(c);
      if (fraction) --exponent10;
    } else {
      if (c != '0') droppedNonZero = true;
      if (!fraction) ++exponent10;
    }
  };
  for (; IsDigit(*p); ++p) take(*p, false);
  if (*p == '.') {
    for (++p; IsDigit(*p); ++p) take(*p, true);
  }
  if (!anyDigit) return false;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool below = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    long long exponent = 0;
    for (; IsDigit(*q); ++q) {
      if (exponent < 1000000) exponent = exponent * 10 + (*q - '0');
    }
    if (IsDigit(q[-1])) exponent10 += below ? -exponent : exponent;
  }
  if (droppedNonZero) {
    // Lies between the kept digits and the next number of as many digits, as the text does.
    digits.push_back('1');
    --exponent10;
  }
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent10;
  }
  if (digits.empty()) {
    *value = negative ? -0.0 : 0.0;
    return true;
  }

  // The number lies in [10^(magnitude - 1), 10^magnitude).
  const long long magnitude = static_cast<long long>(digits.size()) + exponent10;
  if (magnitude > 310) return false;   // beyond the largest double
  if (magnitude < -324) return false;  // below half the smallest one: it rounds to 0

  // number = (big + a fraction, non-zero when `inexact`) x 2^exponent2
  BigNumber big(digits);
  long exponent2 = 0;
  bool inexact = false;
  if (exponent10 >= 0) {
    for (long long i = 0; i < exponent10; ++i) big.MultiplyAdd(10, 0);
  } else {
    // Enough bits before the division that the quotient keeps 64 of them.
    const long long places = -exponent10;
    const long shift = static_cast<long>(66 + places * 3322 / 1000 - big.BitLength());
    if (shift > 0) {
      big.ShiftLeft(shift);
      exponent2 = -shift;
    }
    long long left = places;
    for (; left >= 9; left -= 9) inexact |= big.Divide(1000000000u) != 0;
    std::uint32_t divisor = 1;
    for (; left > 0; --left) divisor *= 10;
    if (divisor > 1) inexact |= big.Divide(divisor) != 0;
  }

  // Round to 53 significant bits, or to the smallest double's step below the normal range.
  const long length = big.BitLength();
  long dropped = length - 53;
  if (dropped < -1074 - exponent2) dropped = -1074 - exponent2;
  std::uint64_t mantissa = 0;
  if (dropped <= 0) {
    mantissa = big.BitsFrom(0);
    dropped = 0;
  } else {
    mantissa = big.BitsFrom(dropped);
    const bool half = big.Bit(dropped - 1);
    const bool rest = inexact || big.AnyBelow(dropped - 1);
    if (half && (rest || (mantissa & 1u) != 0)) ++mantissa;
  }
  if (mantissa == 0) return false;  // rounds to 0
  const double magnitudeValue =
      std::ldexp(static_cast<double>(mantissa), static_cast<int>(dropped + exponent2));
  if (std::isinf(magnitudeValue)) return false;
  *value = negative ? -magnitudeValue : magnitudeValue;
  return true;
}

int WriteFixed(char* buffer, std::size_t capacity, double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  // No point in these: the C library writes them the same under every locale.
  if (!std::isfinite(value)) return std::snprintf(buffer, capacity, "%f", value);
  // magnitude = mantissa x 2^exponent exactly; rounded x 10^decimals is the value's digits.
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  BigNumber units(mantissa);
  for (int i = 0; i < decimals; ++i) units.MultiplyAdd(10, 0);
  if (exponent >= 0) {
    units.ShiftLeft(exponent);
  } else if (!units.IsZero()) {
    // Ties to even, as printf rounds an exact half.
    bool half = false;
    bool rest = false;
    units.ShiftRight(-exponent, &half, &rest);
    if (half && (rest || units.Bit(0))) units.MultiplyAdd(1, 1);
  }
  std::string digits = units.Decimal();
  if (digits.size() <= static_cast<std::size_t>(decimals)) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  return std::snprintf(buffer, capacity, "%s%s", std::signbit(value) ? "-" : "", digits.c_str());
}

}  // namespace quaverton
