/*
 * Formats doubles for scripts. numberText prints whole values that fit an int64 as plain integers
 * and sends everything else to shortestNumberText. shortestNumberText uses positional form for
 * decimal exponents -4 to 5 and scientific form, with at least two exponent digits, outside that
 * range.
 */
#include "values/number_text.h"

#include <cmath>
#include <cstdint>

#include "values/shortest.h"

namespace kiln::values {

namespace {

// Every double from -2^63 up to (not including) 2^63 that has no fraction fits an int64.
constexpr double kTwoTo63 = 9223372036854775808.0;

const char* nonFiniteText(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string shortestNumberText(double d) {
  if (!std::isfinite(d)) return nonFiniteText(d);
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  detail::ShortestDecimal dec = detail::shortestDecimal(d);
  std::string out;
  if (dec.exponent >= -4 && dec.exponent <= 5) {
    detail::appendPositional(out, dec);
  } else {
    detail::appendScientific(out, dec, 2);
  }
  return out;
}

std::string numberText(double d) {
  if (!std::isfinite(d)) return nonFiniteText(d);
  // Examples: 1e6 gives "1000000" here but "1e+06" from shortestNumberText; -0.0 becomes "0"
  // through the int64 cast; 0.5 falls through to "0.5".
  if (d >= -kTwoTo63 && d < kTwoTo63 && d == std::trunc(d)) {
    return std::to_string(static_cast<std::int64_t>(d));
  }
  return shortestNumberText(d);
}

}  // namespace kiln::values
