/*
 * Table-driven check of decodeForm. It splits input on '&', turns '+' into a blank, decodes
 * percent escapes in names and values, and reports the first error while still returning every
 * pair that decoded. Empty pieces are skipped, a piece without '=' becomes a name with an empty
 * value, and only the first '=' splits name from value.
 */
#include "http/form.h"

#include <gtest/gtest.h>

namespace kiln::http {
namespace {

struct FormCase {
  const char* input;
  FormPairs pairs;
  const char* error;  // nullptr: none
};

TEST(DecodeForm, Cases) {
  const FormCase cases[] = {
      {"", {}, nullptr},
      {"a=1&b=x+y", {{"a", "1"}, {"b", "x y"}}, nullptr},
      {"a=1&a=2&b=3", {{"a", "1"}, {"a", "2"}, {"b", "3"}}, nullptr},
      {"flag", {{"flag", ""}}, nullptr},
      {"=v", {{"", "v"}}, nullptr},
      {"k=", {{"k", ""}}, nullptr},
      {"&&a=1&&", {{"a", "1"}}, nullptr},
      {"q=hello+world%21", {{"q", "hello world!"}}, nullptr},
      {"a%3Db=c%3dd", {{"a=b", "c=d"}}, nullptr},
      {"k=a=b", {{"k", "a=b"}}, nullptr},
      {"%2B=%2b+", {{"+", "+ "}}, nullptr},
      {"x=%00%FF", {{"x", std::string("\0\xff", 2)}}, nullptr},
      {"a=1;b=2", {}, "invalid semicolon separator in query"},
      {"a=1&b=2;&c=3", {{"a", "1"}, {"c", "3"}}, "invalid semicolon separator in query"},
      {"a=%zz&b=2", {{"b", "2"}}, "invalid URL escape \"%zz\""},
      {"a=%zzzz", {}, "invalid URL escape \"%zz\""},
      {"a=%4", {}, "invalid URL escape \"%4\""},
      {"a=%", {}, "invalid URL escape \"%\""},
      {"%g1=v", {}, "invalid URL escape \"%g1\""},
      {"a=%1g", {}, "invalid URL escape \"%1g\""},
      // The first error is the one kept.
      {"a=%zz&b;c&d=4", {{"d", "4"}}, "invalid URL escape \"%zz\""},
      {"b;c&a=%zz&d=4", {{"d", "4"}}, "invalid semicolon separator in query"},
      // The quoted escape shows awkward bytes escaped.
      {"a=%\"x", {}, "invalid URL escape \"%\\\"x\""},
      {"a=%\n", {}, "invalid URL escape \"%\\n\""},
      {"a=%\xff", {}, "invalid URL escape \"%\\xff\""},
      {"a=%\xc3\xa9", {}, "invalid URL escape \"%\xc3\xa9\""},
  };
  // A piece containing a semicolon or a bad escape is dropped whole, and later pieces are still
  // collected. The quoted escape shows the percent sign and at most two following bytes, so
  // "%zzzz" reports "%zz".
  for (const auto& c : cases) {
    const FormDecode got = decodeForm(c.input);
    EXPECT_EQ(got.pairs, c.pairs) << "input: " << c.input;
    if (c.error) {
      EXPECT_EQ(got.error, std::optional<std::string>(c.error)) << "input: " << c.input;
    } else {
      EXPECT_FALSE(got.error) << "input: " << c.input << " error: " << *got.error;
    }
  }
}

}  // namespace
}  // namespace kiln::http
