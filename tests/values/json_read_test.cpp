/*
 * Tests the JSON parser on accepted values, exact error messages, out-of-range numbers, the
 * nesting depth limit and round trips through the writer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "values/json.h"

namespace kiln::values {
namespace {

// Returns the writer's text, or its error message in angle brackets, so a failure still prints
// something.
std::string show(const HostValue& v) {
  auto r = writeJson(v);
  return r ? *r : "<" + r.error().message + ">";
}

struct ValueCase {
  std::string in;
  HostValue want;
};

TEST(ParseJson, Values) {
  // Every number becomes a double, so 9007199254740993 rounds to 2^53 and 1e-400 underflows to 0.
  // With duplicate keys the last one wins. A lone or reversed surrogate escape becomes U+FFFD (EF
  // BF BD) and a following valid pair is still decoded. Each invalid raw byte also becomes U+FFFD,
  // so the cut-off "\xE2\x82" gives two. Raw U+2028 and DEL are kept.
  const ValueCase cases[] = {
      {"42", 42},
      {" \t\r\n42 \n", 42},
      {"-1.5e3", -1500},
      {"1E-2", 0.01},
      {"0.5", 0.5},
      {"9007199254740993", 9007199254740992.0},
      {"1e-400", 0},
      {"null", nullptr},
      {"true", true},
      {"false", false},
      {R"("a")", "a"},
      {"[]", HostList{}},
      {"{}", HostMap{}},
      {"[1, null, 3]", HostList{1, nullptr, 3}},
      {R"({"a": null})", HostMap{{"a", nullptr}}},
      {R"({"a":1,"b":2,"a":3})", HostMap{{"a", 3}, {"b", 2}}},
      {R"( { "x" : [ { } , [ ] ] } )", HostMap{{"x", HostList{HostMap{}, HostList{}}}}},
      {R"({"1": true})", HostMap{{"1", true}}},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xFF\xFE\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"h\xC3\xA9 \xE2\x80\xA8 \x7f\"", "h\xC3\xA9 \xE2\x80\xA8 \x7f"},
  };
  for (const ValueCase& c : cases) {
    auto r = parseJson(c.in);
    ASSERT_TRUE(r) << "input " << c.in << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << "input " << c.in << " gave " << show(*r);
  }
}

TEST(ParseJson, NegativeZeroAndTinyKeepTheirSign) {
  for (const char* in : {"-0", "-0.0", "-1e-400"}) {
    auto r = parseJson(in);
    ASSERT_TRUE(r && r->isNumber()) << in;
    // EXPECT_EQ with 0 also passes for +0, so signbit is what checks the sign.
    EXPECT_EQ(r->asNumber(), 0) << in;
    EXPECT_TRUE(std::signbit(r->asNumber())) << in;
  }
}

struct ErrorCase {
  std::string in;
  std::string want;
};

TEST(ParseJson, Errors) {
  const std::string end = "unexpected end of JSON input";
  // Input cut short always gives "unexpected end of JSON input". "01" ends the number after "0",
  // so the '1' counts as trailing text. Comments, NaN, a leading '+' or '.', single quotes and a
  // byte-order mark are all rejected. Control characters are named by their escape form.
  const ErrorCase cases[] = {
      {"", end},
      {"  \n", end},
      {"[", end},
      {"[1,", end},
      {"{", end},
      {R"({"a")", end},
      {R"({"a":)", end},
      {R"({"a":1)", end},
      {R"({"a":1,)", end},
      {R"("abc)", end},
      {R"("ab\)", end},
      {R"("\u12)", end},
      {"-", end},
      {"1.", end},
      {"1e", end},
      {"1e+", end},
      {"tr", end},
      {"fals", end},
      {"nul", end},
      {"[1,2]x", "invalid character 'x' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[1] // c", "invalid character '/' after top-level value"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,1]", "invalid character ',' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"Infinity", "invalid character 'I' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"// c\n1", "invalid character '/' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\\xef' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\ud800\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"--1", "invalid character '-' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"tRue", "invalid character 'R' in literal true (expecting 'r')"},
      {"falze", "invalid character 'z' in literal false (expecting 's')"},
      {"nope", "invalid character 'o' in literal null (expecting 'u')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      // A syntax error anywhere wins over a number out of range.
      {"[1e400, x]", "invalid character 'x' looking for beginning of value"},
  };
  for (const ErrorCase& c : cases) {
    auto r = parseJson(c.in);
    ASSERT_FALSE(r) << "input " << c.in << " gave " << show(*r);
    EXPECT_EQ(r.error().message, c.want) << "input " << c.in;
  }
}

TEST(ParseJson, NumberOutOfRangeIsNamed) {
  // A number too large for a double is an error, not infinity. The message names the range and
  // quotes the literal, as the "[0, 1e400]" check shows.
  for (const char* in : {"1e400", "-1e400", "[1, 1.8e308]", "{\"a\": 123456789e999}"}) {
    auto r = parseJson(in);
    ASSERT_FALSE(r) << in;
    EXPECT_NE(r.error().message.find("out of range"), std::string::npos) << in << ": " << r.error().message;
  }
  auto r = parseJson("[0, 1e400]");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("1e400"), std::string::npos) << r.error().message;
}

// Builds depth copies of open, then inner, then depth copies of close: nested(2, "[", "]", "1") is
// "[[1]]".
std::string nested(int depth, const std::string& open, const std::string& close, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(ParseJson, DepthLimit) {
  struct DepthCase {
    std::string in;
    bool ok;
  };
  // The limit is 10000 levels. An object and an array each count, so 5000 repeats of {"a":[ reach
  // exactly 10000 and the inner {} makes 10001. The 200000-level case must fail with the same
  // message rather than exhaust the stack.
  const DepthCase cases[] = {
      {nested(10000, "[", "]", ""), true},
      {nested(10000, "[", "]", "1"), true},
      {nested(10001, "[", "]", ""), false},
      {nested(5000, "{\"a\":[", "]}", ""), true},
      {nested(5000, "{\"a\":[", "]}", "{}"), false},
      {nested(200000, "[", "]", ""), false},
  };
  for (const DepthCase& c : cases) {
    auto r = parseJson(c.in);
    EXPECT_EQ(r.ok(), c.ok) << "input of " << c.in.size() << " bytes";
    if (!r.ok()) {
      EXPECT_EQ(r.error().message, "exceeded max depth");
    }
  }
}

TEST(ParseJson, DepthIsCheckedBeforeTheRestOfTheText) {
  // The extra "x" would also be an error, but the depth error is found first, reading left to
  // right.
  auto r = parseJson(nested(10001, "[", "]", "") + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "exceeded max depth");
}

TEST(ParseJson, RoundTripsThroughTheWriter) {
  // Writing must reproduce the input byte for byte. That works because the keys are already
  // sorted, '<' and U+2028 are escaped as the writer does, and U+FFFD is raw. 1e21 must keep its
  // exponent, 1e20 its full digits, and -0 its sign.
  const char* texts[] = {
      R"({"a":[1,2.5,-3e-7,"x\u003cy",true,null],"b":{"c":{}},"d":"\u2028)" "\xEF\xBF\xBD" R"("})",
      R"([1e+21,100000000000000000000,0.000001,-0])",
  };
  for (const char* t : texts) {
    auto v = parseJson(t);
    ASSERT_TRUE(v) << t;
    auto w = writeJson(*v);
    ASSERT_TRUE(w) << t;
    EXPECT_EQ(*w, t);
  }
}

}  // namespace
}  // namespace kiln::values
