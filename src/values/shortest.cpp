/*
 * Turns a finite, non-zero double into its digits and decimal exponent by parsing std::to_chars
 * scientific output. appendPositional and appendScientific then lay those digits out in the two
 * text forms. Zero, NaN and the infinities are handled by the callers before these functions are
 * reached.
 */
#include "values/shortest.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kiln::values::detail {

ShortestDecimal shortestDecimal(double d) {
  // Scientific form with no precision gives the shortest digits that read back exactly.
  char buf[64];
  // Example: 0.00012 prints as "1.2e-04", which gives the digits "12" and exponent -4.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));

  ShortestDecimal dec;
  std::size_t i = 0;
  if (text[i] == '-') {
    dec.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.') dec.digits.push_back(text[i]);
  }
  ++i;  // 'e'
  bool negExp = text[i] == '-';
  // Scientific output always has an exponent sign, so this skip is unconditional.
  ++i;  // sign
  int exp = 0;
  std::from_chars(text.data() + i, text.data() + text.size(), exp);
  dec.exponent = negExp ? -exp : exp;
  return dec;
}

void appendPositional(std::string& out, const ShortestDecimal& dec) {
  if (dec.negative) out.push_back('-');
  const std::string& ds = dec.digits;
  const int n = static_cast<int>(ds.size());
  // Example: digits "12" with exponent 3 give 4 integer digits, so "1200". Digits "12345" with
  // exponent 2 give "123.45".
  if (dec.exponent >= 0) {
    const int intDigits = dec.exponent + 1;
    if (n <= intDigits) {
      out.append(ds);
      out.append(static_cast<std::size_t>(intDigits - n), '0');
    } else {
      out.append(ds, 0, static_cast<std::size_t>(intDigits));
      out.push_back('.');
      out.append(ds, static_cast<std::size_t>(intDigits));
    }
  } else {
    // Example: exponent -4 gives "0." followed by three zeros and the digits, so "0.00012".
    out.append("0.");
    out.append(static_cast<std::size_t>(-dec.exponent - 1), '0');
    out.append(ds);
  }
}

void appendScientific(std::string& out, const ShortestDecimal& dec, int minExponentDigits) {
  if (dec.negative) out.push_back('-');
  out.push_back(dec.digits[0]);
  if (dec.digits.size() > 1) {
    out.push_back('.');
    out.append(dec.digits, 1);
  }
  out.push_back('e');
  out.push_back(dec.exponent < 0 ? '-' : '+');
  std::string exp = std::to_string(std::abs(dec.exponent));
  // Pads the exponent to the minimum width; for example, exponent 6 with a minimum of 2 is written
  // as "06".
  if (static_cast<int>(exp.size()) < minExponentDigits) {
    out.append(static_cast<std::size_t>(minExponentDigits) - exp.size(), '0');
  }
  out.append(exp);
}

}  // namespace kiln::values::detail
