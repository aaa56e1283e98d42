// The value model: Python's printing, equality, ordering, hashing and dict behaviour.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "jinja/format.h"
#include "jinja/ops.h"
#include "jinja/value.h"

namespace kiln::jinja {
namespace {

// Tests the value layer directly, without templates: how values print, compare, hash and format.
// Floats must print as Python's repr, and every kind of value has a str and a repr. Equality,
// ordering and hashing must agree, with 1, 1.0 and True treated as one key, and comparisons Python
// rejects must throw TemplateError. Dict must keep insertion order across replacement and erase.
// printfFloat is checked against the C library's snprintf over a grid of values, conversions,
// precisions and the `#` flag, while percentFormat and formatWithSpec are checked against fixed
// expected strings.
TEST(ValuePrinting, FloatsPrintAsPythonRepr) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3.0"},       {0.1, "0.1"},     {-2.5, "-2.5"},         {1e16, "1e+16"},        {1e15, "1000000000000000.0"},
      {1e-4, "0.0001"},   {1e-5, "1e-05"},  {123456.789, "123456.789"}, {1.5e-7, "1.5e-07"}, {1e22, "1e+22"},
      {0.0, "0.0"},       {-0.0, "-0.0"},   {1.0 / 0.0, "inf"},     {-1.0 / 0.0, "-inf"},   {2.5e300, "2.5e+300"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(formatFloat(d), text) << d;
}

TEST(ValuePrinting, StrAndReprOfEveryKind) {
  // Keys are inserted as "b" then 1, and both str and repr print them in that order.
  Dict d;
  d.set(Value("b"), Value::none());
  d.set(Value(1), Value::list({Value(true), Value("it's")}));
  const std::tuple<Value, const char*, const char*> cases[] = {
      {Value(), "", "Undefined"},
      {Value::none(), "None", "None"},
      {Value(false), "False", "False"},
      {Value(-7), "-7", "-7"},
      {Value(2.0), "2.0", "2.0"},
      {Value("a'b\"c\n"), "a'b\"c\n", "'a\\'b\"c\\n'"},
      {Value::tuple({Value(1)}), "(1,)", "(1,)"},
      {Value::tuple({}), "()", "()"},
      {Value::dict(d), "{'b': None, 1: [True, \"it's\"]}", "{'b': None, 1: [True, \"it's\"]}"},
  };
  for (const auto& [v, str, repr] : cases) {
    EXPECT_EQ(v.str(), str) << repr;
    EXPECT_EQ(v.repr(), repr) << repr;
  }
  // none's str is "None", yet appendOutput writes nothing for none or for undefined, so the output
  // stays empty.
  std::string out;
  Value::none().appendOutput(out);
  Value().appendOutput(out);
  EXPECT_EQ(out, "");
}

TEST(ValueSemantics, EqualityOrderingAndHashingAgree) {
  EXPECT_TRUE(equals(Value(1), Value(1.0)));
  EXPECT_TRUE(equals(Value(true), Value(1)));
  // Equal numbers hash alike, so 1, 1.0 and True land on the same dict key.
  EXPECT_EQ(hashValue(Value(1)), hashValue(Value(1.0)));
  EXPECT_EQ(hashValue(Value(true)), hashValue(Value(1)));
  EXPECT_FALSE(equals(Value::list({Value(1)}), Value::tuple({Value(1)})));
  EXPECT_FALSE(equals(Value::none(), Value()));
  EXPECT_LT(compare(Value::list({Value(1), Value(2)}), Value::list({Value(1), Value(3)})), 0);
  // Strings compare by character code, and 'B' (66) sorts before 'a' (97).
  EXPECT_LT(compare(Value("B"), Value("a")), 0);
  EXPECT_THROW(compare(Value("a"), Value(1)), TemplateError);
  EXPECT_THROW(hashValue(Value::list({})), TemplateError);

  // A list holding itself prints as Python prints it, instead of recursing without end.
  Value self = Value::list({Value(1)});
  // Pushing `self` into its own list creates a cycle, which repr shows as "[...]".
  self.asList().push_back(self);
  EXPECT_EQ(self.repr(), "[1, [...]]");
  Value deep = Value::list();
  // A thousand nested lists exceed repr's depth limit and throw TemplateError instead of recursing
  // on.
  for (int i = 0; i < 1000; ++i) deep = Value::list({deep});
  EXPECT_THROW(deep.repr(), TemplateError);
  self.asList().clear();  // break the cycle so the list is freed
}

TEST(ValueSemantics, DictKeepsInsertionOrderAcrossItsIndex) {
  Dict d;
  for (int i = 20; i > 0; --i) d.set(Value(i), Value(i * 10));
  // 1.0 replaces the value under the existing key 1 without adding an entry or moving it. So the
  // size is 20 + "k" = 21, and 20 stays first.
  d.set(Value(1.0), Value("one"));  // the same key as 1
  d.set(Value("k"), Value("v"));
  ASSERT_EQ(d.size(), 21u);
  EXPECT_EQ(d.entries().front().first.asInt(), 20);
  EXPECT_EQ(d.find(Value(1))->str(), "one");
  EXPECT_EQ(d.find(std::string_view("k"))->str(), "v");
  // After erasing the first entry, lookup of the remaining keys still works and 19 becomes the
  // front.
  EXPECT_TRUE(d.erase(Value(20)));
  EXPECT_EQ(d.find(Value(20)), nullptr);
  EXPECT_EQ(d.find(Value(19))->asInt(), 190);
  EXPECT_EQ(d.entries().front().first.asInt(), 19);
}

TEST(ValueSemantics, HostValuesConvert) {
  values::HostMap m{{"n", values::HostValue(2.0)},
                    {"l", values::HostValue(values::HostList{nullptr, true})},
                    {"i", values::HostValue::integer(5)}};
  // A HostMap's keys come out in the order i, l, n. integer(5) stays an int while 2.0 stays a
  // float.
  EXPECT_EQ(Value::fromHost(m).repr(), "{'i': 5, 'l': [None, True], 'n': 2.0}");
  values::HostPairs pairs{{values::HostValue::integer(1), values::HostValue("x")}};
  // generalMap accepts pairs, so keys need not be strings; here the int key 1 is kept.
  EXPECT_EQ(Value::fromHost(values::HostValue::generalMap(pairs)).repr(), "{1: 'x'}");
}

TEST(ValueOps, PercentFormatting) {
  const std::tuple<const char*, Value, const char*> cases[] = {
      {"%s|%r", Value::tuple({Value::none(), Value("q")}), "None|'q'"},
      {"%5.1f|%-5d|%05d", Value::tuple({Value(2), Value(3), Value(-42)}), "  2.0|3    |-0042"},
      {"%x %X %o %#x", Value::tuple({Value(255), Value(255), Value(8), Value(255)}), "ff FF 10 0xff"},
      {"%e %g %+d % d", Value::tuple({Value(12345.678), Value(0.00001), Value(3), Value(4)}), "1.234568e+04 1e-05 +3  4"},
      {"%(a)s and %(b)s", [] {
         Dict d;
         d.set(Value("a"), Value(1));
         d.set(Value("b"), Value("two"));
         return Value::dict(std::move(d));
       }(),
       "1 and two"},
      {"%s", Value::list({Value(1)}), "[1]"},
      {"100%%", Value::tuple({}), "100%"},
  };
  for (const auto& [fmt, args, expected] : cases) EXPECT_EQ(percentFormat(fmt, args), expected) << fmt;
  // Too few arguments, too many, or a string for %d throw TemplateError.
  EXPECT_THROW(percentFormat("%s %s", Value::tuple({Value(1)})), TemplateError);
  EXPECT_THROW(percentFormat("%s", Value::tuple({Value(1), Value(2)})), TemplateError);
  EXPECT_THROW(percentFormat("%d", Value("x")), TemplateError);
}

// Float conversions must round exactly as C's printf does (halfway cases of the binary value,
// carries into a new digit, the switch between fixed and exponent in %g).
TEST(ValueOps, FloatConversionsRoundAsPrintf) {
  const double values[] = {0.0,     -0.0,      0.5,        1.5,      2.5,        0.125,   0.375,   1.005,
                           2.675,   1.25,      1.35,       9.995,    9.9999996,  99.995,  0.05,    0.045,
                           1e-5,    1.5e-5,    0.0001,     123456.5, 999999.5,   1e15,    1e16,    1e21,
                           1e22,    1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308, 1.0 / 3,
                           2.0 / 3, 12345.678, 5e-324 * 3,  0.1,      0.3,        1e100,   123456789012345678.0};
  const char convs[] = {'f', 'F', 'e', 'E', 'g', 'G'};
  const int precisions[] = {0, 1, 2, 3, 6, 10, 17, 30};
  for (double d : values) {
    for (char conv : convs) {
      for (int precision : precisions) {
        for (bool alt : {false, true}) {
          char conversion[8];
          // Builds "%.*f" or "%#.*f" (with the current conversion letter); the doubled %% yields
          // the literal % and the precision goes in as an argument.
          std::snprintf(conversion, sizeof conversion, alt ? "%%#.*%c" : "%%.*%c", conv);
          // 2048 bytes hold the longest case: the largest double in %f with precision 30 needs 309
          // digits, a point and 30 decimals.
          std::vector<char> buf(2048);
          int n = std::snprintf(buf.data(), buf.size(), conversion, precision, d);
          ASSERT_GT(n, 0);
          EXPECT_EQ(printfFloat(d, conv, precision, alt), std::string(buf.data(), static_cast<std::size_t>(n)))
              << conversion << " precision " << precision << " of " << d;
        }
      }
    }
  }
  // Through the filter and str.format: a sign, a width and Python's own layout around the digits.
  const std::tuple<const char*, Value, const char*> cases[] = {
      {"%.2f", Value(2.675), "2.67"},        {"%.2f", Value(-0.005), "-0.01"},   {"%8.3e", Value(-1234.5), "-1.234e+03"},
      {"%.0f", Value(0.5), "0"},             {"%.0f", Value(1.5), "2"},          {"%G", Value(1e-10), "1E-10"},
      {"%f", Value(1.0 / 0.0), "inf"},       {"%F", Value(-1.0 / 0.0), "-INF"},  {"%.3g", Value(1234567.0), "1.23e+06"},
      {"%.2f", Value(7), "7.00"},            {"%+.1f", Value(0.05), "+0.1"},     {"%#.0f", Value(3.0), "3."},
  };
  for (const auto& [fmt, arg, expected] : cases) EXPECT_EQ(percentFormat(fmt, arg), expected) << fmt << " " << arg.repr();
  EXPECT_EQ(formatWithSpec(Value(2.675), ".2f"), "2.67");
  EXPECT_EQ(formatWithSpec(Value(1e16), ".3g"), "1e+16");
  // The % presentation multiplies by 100 before formatting: 0.5 becomes "50%".
  EXPECT_EQ(formatWithSpec(Value(0.5), ".0%"), "50%");
  // 402 is "1." followed by 400 zeros.
  EXPECT_EQ(percentFormat("%.400f", Value(1.0)).size(), 402u);  // long results are not cut short
}

}  // namespace
}  // namespace kiln::jinja
