// The built-in filters, tests, globals and methods where the golden corpus cannot reach: the
// errors they raise, random output, and the numbers that arrive from the host as floats.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "jinja/jinja.h"

namespace kiln::jinja {
namespace {

using ::testing::HasSubstr;

// Compiles source under a fixed virtual file name and renders it with "/virtual" as the root,
// using an empty context unless one is given.
util::Result<std::string> renderSource(const std::string& source, const values::HostMap& context = {}) {
  auto t = compileString(source, "/virtual/page.jinja2");
  // A compile error is returned like a render error, so an error case passes whether the failure
  // arises while compiling or while rendering.
  if (!t.ok()) return t.error();
  return render(*t, context, "/virtual");
}

struct ErrorCase {
  const char* source;
  // Matched with HasSubstr, so any surrounding text in the error message may vary.
  const char* message;  // a part of the error's text
};

TEST(BuiltinErrors, FailingCallsReportPythonsWords) {
  const ErrorCase cases[] = {
      {R"({{ "abcdef"|truncate(2) }})", "expected length >= 3, got 2"},
      {R"({{ "abc"|truncate(5, leeway=-1) }})", "expected leeway >= 0"},
      {R"({{ {"a": 1}|dictsort(by="size") }})", "You can only sort by either \"key\" or \"value\""},
      {R"({{ "x"|round }})", "type str doesn't define __round__ method"},
      {R"({{ 2.5|round(method="up") }})", "method must be common, ceil or floor"},
      {R"({{ "%s"|format(1, x=2) }})", "can't handle positional and keyword arguments at the same time"},
      {R"({{ [1, "a"]|sort }})", "'<' not supported between instances of 'str' and 'int'"},
      {R"({{ {"a b": 1}|xmlattr }})", "Invalid character in attribute name: 'a b'"},
      {R"({{ "1"|xmlattr }})", "object has no attribute 'items'"},
      {R"({{ "10"|int(base=1) }})", "int() base must be >= 2 and <= 36, or 0"},
      {R"({{ [1]|map|list }})", "map requires a filter argument"},
      {R"({{ [1]|selectattr|list }})", "Missing parameter for attribute name"},
      {R"({{ [1]|select("nosuchtest")|list }})", "nosuchtest"},
      {R"({{ none|items }})", "Can only get item pairs from a mapping."},
      {R"({{ "abc"|wordwrap(0) }})", "invalid width 0 (must be > 0)"},
      {R"({{ [1]|batch(0) }})", "linecount must be positive"},
      {R"({{ cycler(1)|tojson }})", "Object of type Cycler is not JSON serializable"},
      {R"({{ "abc"|abs }})", "bad operand type for abs(): 'str'"},
      {R"({{ ["a"]|sum }})", "unsupported operand type(s) for +: 'int' and 'str'"},
      {R"({{ "x"|filesizeformat }})", "could not convert string to float: 'x'"},
      {R"({{ "{:d}".format("x") }})", "Unknown format code 'd' for object of type 'str'"},
      {R"({{ "{:s}".format(1.5) }})", "Unknown format code 's' for object of type 'float'"},
      {R"({{ "{:.2d}".format(1) }})", "Precision not allowed in integer format specifier"},
      {R"({{ "{:+}".format("x") }})", "Sign not allowed in string format specifier"},
      {R"({{ "{:,x}".format(1) }})", "Cannot specify ',' with 'x'."},
      {R"({{ "{} {}".format(1) }})", "Replacement index 1 out of range for positional args tuple"},
      {R"({{ "{0} {}".format(1, 2) }})", "cannot switch from manual field specification to automatic field numbering"},
      {R"({{ "{name}".format(other=1) }})", "'name'"},
      {R"({{ "{".format() }})", "expected '}' before end of string"},
      {R"({{ "}".format() }})", "Single '}' encountered in format string"},
      {R"({{ "{!x}".format(1) }})", "Unknown conversion specifier x"},
      {R"({{ "{:[}".format([]) }})", "unsupported format string passed to list.__format__"},
      {R"({{ "a".split("") }})", "empty separator"},
      {R"({{ "abc".index("z") }})", "substring not found"},
      {R"({{ ", ".join([1, 2]) }})", "sequence item 0: expected str instance, int found"},
      {R"({{ "a".center(5, "ab") }})", "The fill character must be exactly one character long"},
      {R"({{ "a".startswith(1) }})", "startswith() argument must be str, not int"},
      {R"({{ [1].index(2) }})", "2 is not in list"},
      {R"({{ [].pop() }})", "pop from empty list"},
      {R"({{ {}.pop("k") }})", "'k'"},
      {R"({{ dict(1, 2) }})", "dict expected at most 1 argument, got 2"},
      {R"({{ dict([[1, 2, 3]]) }})", "dictionary update sequence element has length 3; 2 is required"},
      {R"({{ lipsum(1, min=5, max=5) }})", "empty range for randrange() (5, 5)"},
      {R"({{ cycler() }})", "at least one item has to be provided"},
      {R"({{ range(1, 2, 0) }})", "range() arg 3 must not be zero"},
      {R"({{ range(1.5) }})", "'float' object cannot be interpreted as an integer"},
      {R"({{ range("3") }})", "'str' object cannot be interpreted as an integer"},
      {R"({{ 3 is divisibleby 0 }})", "modulo by zero"},
  };
  // The streamed message runs only when the assertion fails, which means out.ok() is true and *out
  // holds a rendered string.
  for (const auto& c : cases) {
    auto out = renderSource(c.source);
    ASSERT_FALSE(out.ok()) << c.source << " rendered " << *out;
    EXPECT_THAT(out.error().message, HasSubstr(c.message)) << c.source;
  }
}

// Numbers from the host are floats; whole ones serve where Python wants an int.
TEST(BuiltinHostNumbers, WholeFloatsServeAsIntegers) {
  // n is the whole float 3.0 and half is 2.5. Neither is passed as an integer.
  values::HostMap context{{"n", values::HostValue(3.0)}, {"half", values::HostValue(2.5)}};
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ range(n)|list }}", "[0, 1, 2]"},
      {"{{ [1, 2, 3, 4]|batch(n)|list }}", "[[1, 2, 3], [4]]"},
      {"{{ 'abcdefghijklmnop'|truncate(n + 2, true, '') }}", "abcde"},
      {"{{ 3.14159|round(n - 1) }}", "3.14"},
      {"{{ 'x'|center(n) }}", " x "},
      {"{{ 'ab'.zfill(n + 1) }}", "00ab"},
      {"{{ [1, 2, 3]|slice(n)|list }}", "[[1], [2], [3]]"},
  };
  // Each case derives an integer argument from n. For example, n + 2 gives truncate length 5, so
  // the output is "abcde" with an empty end marker. n - 1 gives two decimals, 3.14, and n + 1
  // makes zfill pad "ab" to four characters, "00ab".
  for (const auto& c : cases) {
    auto out = renderSource(c.source, context);
    // error() is read only when out failed, because the streamed text runs only on assertion
    // failure.
    ASSERT_TRUE(out.ok()) << c.source << ": " << out.error().message;
    EXPECT_EQ(*out, c.expected) << c.source;
  }
  // Only whole floats pass as integers. 2.5 has a fractional part, so range must reject it with
  // Python's message.
  auto fractional = renderSource("{{ range(half) }}", context);
  ASSERT_FALSE(fractional.ok());
  EXPECT_THAT(fractional.error().message, HasSubstr("'float' object cannot be interpreted as an integer"));
}

TEST(BuiltinRandom, RandomPicksAnItemAndLipsumKeepsItsShape) {
  std::set<std::string> seen;
  // With 200 draws, the chance that one of the three items never appears is 3·(2/3)^200, which is
  // about 2e-35. The set check below is therefore effectively deterministic.
  for (int i = 0; i < 200; ++i) {
    auto out = renderSource("{{ ['a', 'b', 'c']|random }}");
    ASSERT_TRUE(out.ok()) << out.error().message;
    seen.insert(*out);
  }
  // Every draw must be one of the items, and each item must appear at least once.
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c"}));
  // random on an empty list renders as nothing, which leaves the brackets adjacent.
  EXPECT_EQ(*renderSource("[{{ []|random }}]"), "[]");

  for (int i = 0; i < 20; ++i) {
    // HTML output is off. The upper word bound is exclusive, as in Python's randrange, so a 5–6
    // range yields exactly five words per paragraph.
    auto plain = renderSource("{{ lipsum(3, false, 5, 6) }}");
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    // Three paragraphs of exactly five words, each a capitalised sentence ending in a full stop.
    std::vector<std::string> paragraphs;
    // When no "\n\n" remains, end is npos and substr clamps to the end of the string, so the final
    // paragraph is still pushed before the break.
    for (std::size_t start = 0;;) {
      std::size_t end = plain->find("\n\n", start);
      paragraphs.push_back(plain->substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    ASSERT_EQ(paragraphs.size(), 3u) << *plain;
    for (const auto& p : paragraphs) {
      // Five words separated by single spaces give four spaces.
      EXPECT_EQ(std::count(p.begin(), p.end(), ' '), 4) << p;
      // The cast keeps a high byte from reaching isupper as a negative value, which is undefined.
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(p.front()))) << p;
      EXPECT_EQ(p.back(), '.') << p;
    }
    // With default arguments lipsum returns HTML. rfind("<p>", 0) equals 0 only when the text
    // starts with "<p>".
    auto html = renderSource("{{ lipsum(2) }}");
    ASSERT_TRUE(html.ok());
    EXPECT_EQ(html->rfind("<p>", 0), 0u) << *html;
    // Consecutive HTML paragraphs are joined by a single newline.
    EXPECT_THAT(*html, HasSubstr("</p>\n<p>"));
  }
}

}  // namespace
}  // namespace kiln::jinja
