// Conversion of MATLAB numbers into handles, devices and flags.
#include "gateway/argument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quaverton {
namespace {

TEST(TruncateToInt32, TruncatesTowardZeroAndMarksUnusableValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::int32_t expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.5, 0},
      {-0.5, 0},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},  // truncates into range
      {-2147483647.0, -2147483647},
      {-2147483648.9, INT32_MIN},  // truncates to the lowest value, which is in range
      {2147483648.0, kIntegerInvalid},
      {-2147483649.0, kIntegerInvalid},
      {1e300, kIntegerInvalid},
      {inf, kIntegerInvalid},
      {-inf, kIntegerInvalid},
      {std::nan(""), kIntegerInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateToInt32(c.value), c.expected) << "value " << c.value;
  }
}

TEST(FoldDeviceNumber, WrapsIntoOneToFourWithTheDividendsSign) {
  const struct {
    std::int32_t device, folded;
  } cases[] = {
      {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {6, 2}, {7, 3}, {8, 4}, {9, 1},
      {0, 0}, {-1, -1}, {-2, -2}, {-3, 1}, {-4, 0}, {-5, -1},
      {INT32_MAX, 3},
      {INT32_MIN, 4},  // d - 1 wraps around in 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldDeviceNumber(c.device), c.folded) << "device " << c.device;
  }
}

TEST(DeviceFromDouble, ValuesWithoutAnIntegerMeaningNameNoDevice) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::int32_t device;
  } cases[] = {
      {2.7, 2}, {5.0, 1}, {-3.0, 1}, {0.9, 0}, {-1.5, -1},
      {-2147483648.0, 4},  // a real number that folds like the table says
      {-2147483648.9, 4},
      {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {2147483648.0, 0}, {-2147483649.0, 0}, {1e300, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceFromDouble(c.value), c.device) << "value " << c.value;
  }
}

}  // namespace
}  // namespace quaverton
