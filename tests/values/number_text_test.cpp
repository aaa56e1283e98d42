/*
 * Tests two double-to-text forms, numberText and shortestNumberText.
 */
#include "values/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kiln::values {
namespace {

struct Case {
  double in;
  const char* want;
};

TEST(NumberText, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  // Negative zero prints as "0". Whole values within int64 print in full, down to -2^63. From 2^63
  // up, shortest digits in exponent form are used, so 1e18 is written out but 1e19 is "1e+19".
  // Fractions switch to exponent form when the decimal exponent is below -4 or at least 6:
  // 999999.5 stays plain, 1234567.5 does not, 0.0001 stays, 1e-05 does not. Exponents have at
  // least two digits. NaN and infinities are spelled out.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {3, "3"},
      {-12, "-12"},
      {1000000, "1000000"},
      {9007199254740992.0, "9007199254740992"},
      {1e18, "1000000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {1e19, "1e+19"},
      {-1e19, "-1e+19"},
      {1.5e300, "1.5e+300"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},
      {-2.25, "-2.25"},
      {123456.5, "123456.5"},
      {1234567.5, "1.2345675e+06"},
      {999999.5, "999999.5"},
      {1e-300, "1e-300"},
      {5e-324, "5e-324"},
      {1.0 / 3, "0.3333333333333333"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.in), c.want) << "input " << c.in;
}

TEST(ShortestNumberText, WholeNumbersFollowTheExponentLimits) {
  // Unlike numberText, whole numbers follow the same exponent limits, so 1000000 is "1e+06" while
  // 123456 stays plain. Negative zero keeps its sign as "-0".
  const Case cases[] = {
      {2.0, "2"},        {1000000.0, "1e+06"}, {123456.0, "123456"}, {0.5, "0.5"},
      {1e-05, "1e-05"},  {-0.0, "-0"},         {0.0, "0"},           {1e21, "1e+21"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortestNumberText(c.in), c.want) << "input " << c.in;
}

}  // namespace
}  // namespace kiln::values
