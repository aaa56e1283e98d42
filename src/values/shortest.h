#pragma once

#include <string>

namespace kiln::values::detail {

// A finite, non-zero double as its shortest round-tripping decimal digits:
// value = ±0.d1d2d3... × 10^(exponent + 1), so `exponent` is the power of ten of d1.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

ShortestDecimal shortestDecimal(double d);

// 123.45, 0.00012, 1200 (zeros padded, no ".0").
void appendPositional(std::string& out, const ShortestDecimal& dec);

// 1.2345e+06; the exponent is written with at least `minExponentDigits` digits.
void appendScientific(std::string& out, const ShortestDecimal& dec, int minExponentDigits);

}  // namespace kiln::values::detail
