/*
 * Tests the JSON writer on scalars, strings, containers and very deep nesting. Errors are compared
 * in the same tables as text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "values/json.h"

namespace kiln::values {
namespace {

std::string write(const HostValue& v) {
  auto r = writeJson(v);
  // Prefixing "ERROR " keeps a failure from matching any valid JSON expectation.
  if (!r) return "ERROR " + r.error().message;
  return *r;
}

struct Case {
  const char* name;
  HostValue in;
  const char* want;
};

TEST(WriteJson, Scalars) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole values print without a fraction. Exponent form starts at 1e21 and below 1e-6, so 1e-6 is
  // "0.000001" but 1.5e-7 is "1.5e-7". Negative zero keeps its sign. The integer kind prints
  // exactly, down to INT64_MIN. NaN and both infinities are errors.
  const Case cases[] = {
      {"null", HostValue(), "null"},
      {"true", HostValue(true), "true"},
      {"false", HostValue(false), "false"},
      {"one", HostValue(1.0), "1"},
      {"zero", HostValue(0.0), "0"},
      {"negative zero", HostValue(-0.0), "-0"},
      {"half", HostValue(0.5), "0.5"},
      {"tenth", HostValue(0.1), "0.1"},
      {"2^53", HostValue(9007199254740992.0), "9007199254740992"},
      {"1e20", HostValue(1e20), "100000000000000000000"},
      {"1e21", HostValue(1e21), "1e+21"},
      {"1e300", HostValue(1e300), "1e+300"},
      {"1e-6", HostValue(1e-6), "0.000001"},
      {"1.5e-7", HostValue(1.5e-7), "1.5e-7"},
      {"-2e-7", HostValue(-2e-7), "-2e-7"},
      {"million and a half", HostValue(1234567.5), "1234567.5"},
      {"integer kind", HostValue::integer(-9223372036854775807LL - 1), "-9223372036854775808"},
      {"NaN", HostValue(std::nan("")), "ERROR json: unsupported value: NaN"},
      {"+Inf", HostValue(inf), "ERROR json: unsupported value: +Inf"},
      {"-Inf", HostValue(-inf), "ERROR json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(write(c.in), c.want) << c.name;
}

TEST(WriteJson, Strings) {
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"html", "a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL as is", "\x7f", "\"\x7f\""},
      {"slash as is", "a/b", R"("a/b")"},
      {"valid non-ASCII", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"line separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"FF FE", "\xFF\xFE", R"("\ufffd\ufffd")"},
      {"truncated sequence", "\xE2\x82" "a", R"("\ufffd\ufffda")"},
      {"overlong", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"surrogate encoded", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"replacement char as is", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(write(c.in), c.want) << c.name;
}

TEST(WriteJson, Containers) {
  // Text keys sort by unsigned bytes, so "10" < "9" < "B" < "a" < "é". A NaN anywhere fails the
  // whole write. General-map keys are written as text and sorted as text, so 10 precedes 2. When
  // two keys give the same text, the later entry's value is kept.
  const Case cases[] = {
      {"empty list", HostList{}, "[]"},
      {"empty map", HostMap{}, "{}"},
      {"list", HostList{1, "a", nullptr, true}, R"([1,"a",null,true])"},
      {"keys by unsigned bytes", HostMap{{"a", 1}, {"B", 2}, {"9", 3}, {"10", 4}, {"\xC3\xA9", 5}},
       R"({"10":4,"9":3,"B":2,"a":1,"é":5})"},
      {"keys escaped", HostMap{{"<k>", 1}}, R"({"\u003ck\u003e":1})"},
      {"nested", HostMap{{"list", HostList{}}, {"n", 0}, {"m", HostMap{{"x", HostList{HostList{}}}}}},
       R"({"list":[],"m":{"x":[[]]},"n":0})"},
      {"NaN deep inside", HostMap{{"a", HostList{1, std::nan("")}}}, "ERROR json: unsupported value: NaN"},
      {"general mapping",
       HostValue::generalMap({{HostValue::integer(2), "b"}, {HostValue::integer(10), "c"}, {"x", true}}),
       R"({"10":"c","2":"b","x":true})"},
      {"general mapping, same key text: last wins",
       HostValue::generalMap({{HostValue::integer(1), "int"}, {"1", "text"}}), R"({"1":"text"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(write(c.in), c.want) << c.name;
}

TEST(WriteJson, DeepNestingDoesNotUseTheCallStack) {
  HostValue v = HostList{};
  for (int i = 0; i < 100000; ++i) {
    HostList outer;
    outer.push_back(std::move(v));
    v = HostValue(std::move(outer));
  }
  auto r = writeJson(v);
  ASSERT_TRUE(r);
  // 100000 wrappings around the innermost list make 100001 lists of two bytes each.
  EXPECT_EQ(r->size(), 2u * 100001);
  // Taken apart iteratively so that the destructor does not recurse either.
  while (!v.asList().empty()) {
    // Moving the child out first leaves the old outer list holding only a moved-from element when
    // the assignment destroys it.
    HostValue inner = std::move(v.asList()[0]);
    v = std::move(inner);
  }
}

}  // namespace
}  // namespace kiln::values
