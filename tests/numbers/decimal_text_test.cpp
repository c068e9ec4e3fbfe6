// The module's own decimal reading and writing give what the C++ library gives under the "C"
// locale: std::from_chars (which the module cannot use: the compilers it supports lack it for
// double) for reading, snprintf for writing.
#include "numbers/decimal_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quaverton {
namespace {

// What from_chars makes of the text: false when it reads no number or one out of range.
bool Library(const std::string& text, double* value) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), *value);
  return parsed.ec == std::errc();
}

void ExpectSameReading(const std::string& text) {
  double expected = -7.0;
  double got = -7.0;
  const bool expectedOk = Library(text, &expected);
  const bool gotOk = ReadDecimal(text.c_str(), &got);
  ASSERT_EQ(gotOk, expectedOk) << "'" << text << "'";
  if (!expectedOk) {
    EXPECT_EQ(got, -7.0) << "'" << text << "': the value is left alone";
    return;
  }
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, &expected, sizeof a);
  std::memcpy(&b, &got, sizeof b);
  EXPECT_EQ(b, a) << "'" << text << "': " << got << " instead of " << expected;
}

TEST(ReadDecimal, ReadsWhatFromCharsReads) {
  const char* const texts[] = {
      // version texts, "%X.%02X"
      "3.30", "3.00", "1.03", "2.30", "3.1A", "A.30", "9.E9", "1E5.30", "1E.30", "0.0E999",
      "1.1E999", "12345678.12345678", "99999999.99999999", "FFFFFFFF.FFFFFFFF", "0.00",
      // the rest of the grammar
      "-0", "-1.5", ".5", "5.", "-", ".", "", "+1", " 1", "1e", "1e+", "1e-", "1.e", "2e-3",
      "1e-310", "1e-400", "1e400", "1.7976931348623157e308", "1.7976931348623159e308",
      "4.9406564584124654e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
      "9007199254740993", "9007199254740993.0000000000000000000001", "0.1", "0.3",
      "123456789012345678901234567890e-10", "00000000000000000000000000000.000000000001e12",
      "2.2250738585072011e-308", "2.2250738585072014e-308"};
  for (const char* text : texts) ExpectSameReading(text);
}

TEST(ReadDecimal, ReadsEveryKindOfVersionTextAndRandomNumbersAsFromChars) {
  std::mt19937_64 random(20261231);
  char text[64];
  for (int i = 0; i < 20000; ++i) {
    // A firmware's version reply: two 32-bit words, mostly small.
    const std::uint32_t major = static_cast<std::uint32_t>(random() >> (i % 2 == 0 ? 60 : 32));
    const std::uint32_t minor = static_cast<std::uint32_t>(random() >> (i % 3 == 0 ? 56 : 32));
    std::snprintf(text, sizeof text, "%X.%02X", static_cast<unsigned>(major),
                  static_cast<unsigned>(minor));
    ExpectSameReading(text);
    // Any number of digits on either side of the point, and an exponent.
    std::string number = std::to_string(random() >> (random() % 64));
    number.insert(random() % (number.size() + 1), ".");
    number += "e" + std::to_string(static_cast<int>(random() % 700) - 350);
    ExpectSameReading(number);
  }
}

TEST(WriteFixed, WritesWhatPrintfWritesUnderTheCLocale) {
  std::vector<double> values = {0.0,   -0.0,  0.125, 0.375, -0.125, 1.005, 2.5,    -1.0,
                                0.031, 99.999, 1e20,  -1e20, 4503599627370495.5, 0.0005};
  for (int k = -5; k < 4000; k += 7) {
    values.push_back(k * 0.0625);  // device positions: counts times a step size
    values.push_back(k * 0.078125);
    values.push_back(k * 0.1234567);  // seconds since a unit opened
  }
  for (double v : values) {
    for (int decimals = 0; decimals <= 3; ++decimals) {
      char expected[64];
      char got[64];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
      const int length = WriteFixed(got, sizeof got, v, decimals);
      EXPECT_STREQ(got, expected) << v << " with " << decimals << " decimals";
      EXPECT_EQ(length, static_cast<int>(std::strlen(expected)));
    }
  }
  char got[64];
  WriteFixed(got, sizeof got, std::nan(""), 2);
  EXPECT_STREQ(got, "nan");
  WriteFixed(got, sizeof got, -HUGE_VAL, 2);
  EXPECT_STREQ(got, "-inf");
  char small[5];
  EXPECT_EQ(WriteFixed(small, sizeof small, 1234.5678, 3), 8);
  EXPECT_STREQ(small, "1234") << "cut to the buffer, as snprintf cuts";
}

}  // namespace
}  // namespace quaverton
