/*
 * Table tests for command-line option parsing, integer parsing, quoting of text, absolute paths
 * and usage text. Each row pairs an input with the expected outcome or exact error message. Each
 * loop prints the row's input beside a failed check.
 */
#include "util/options.h"

#include <gtest/gtest.h>

namespace kiln::util {
namespace {

using Outcome = ParsedOptions::Outcome;

// Options take one or two dashes, with the value after '=' or as the next argument. A next
// argument starting with a dash is still taken as the value, so "-project -port" sets project to
// "-port". A repeated flag keeps the later value. Parsing stops at the first non-flag argument, at
// "-" and at "--", so a bad "-port" after them is never read. Help stops parsing too, so "-bogus"
// after "-h" is no error. Flag names are case-sensitive.
TEST(ParseOptions, Cases) {
  // The project and port are compared only for Run rows, and the error text only for Error rows.
  // The other fields in those rows are placeholders.
  struct Case {
    std::vector<std::string_view> args;
    Outcome outcome;
    std::string project;
    std::int64_t port;
    std::string error;
  } cases[] = {
      {{}, Outcome::Run, "project", 8080, ""},
      {{"-project", "site", "-port", "9000"}, Outcome::Run, "site", 9000, ""},
      {{"--project=site", "--port=9000"}, Outcome::Run, "site", 9000, ""},
      {{"-project=", "-port=1"}, Outcome::Run, "", 1, ""},
      {{"-project=a=b"}, Outcome::Run, "a=b", 8080, ""},
      {{"-project", "-port"}, Outcome::Run, "-port", 8080, ""},
      {{"-port", "1", "-port", "2"}, Outcome::Run, "project", 2, ""},
      {{"-port", "1", "extra", "-port", "bad"}, Outcome::Run, "project", 1, ""},
      {{"-", "-port", "bad"}, Outcome::Run, "project", 8080, ""},
      {{"--", "-port", "bad"}, Outcome::Run, "project", 8080, ""},
      {{"-h"}, Outcome::Help, "project", 8080, ""},
      {{"-help"}, Outcome::Help, "project", 8080, ""},
      {{"--help"}, Outcome::Help, "project", 8080, ""},
      {{"-port", "1", "-h", "-bogus"}, Outcome::Help, "project", 1, ""},
      {{"-bogus"}, Outcome::Error, "", 0, "flag provided but not defined: -bogus"},
      {{"-Port=1"}, Outcome::Error, "", 0, "flag provided but not defined: -Port"},
      {{"-port"}, Outcome::Error, "", 0, "flag needs an argument: -port"},
      {{"-project"}, Outcome::Error, "", 0, "flag needs an argument: -project"},
      {{"-port", "abc"}, Outcome::Error, "", 0, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port="}, Outcome::Error, "", 0, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "99999999999999999999"}, Outcome::Error, "", 0,
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"---port=1"}, Outcome::Error, "", 0, "bad flag syntax: ---port=1"},
      {{"-=1"}, Outcome::Error, "", 0, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets keep empty arguments visible in failure output: args {"-project=", "-port=1"} show
    // as " [-project=] [-port=1]".
    for (auto a : c.args) shown.append(" [").append(a).append("]");
    ParsedOptions p = parseOptions(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << shown;
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(p.options.project, c.project) << shown;
      EXPECT_EQ(p.options.port, c.port) << shown;
    }
    if (c.outcome == Outcome::Error) {
      EXPECT_EQ(p.error, c.error) << shown;
    }
  }
}

// Accepted forms are an optional sign, the prefixes 0x, 0o or 0b in either case, and a leading 0
// for octal, so "08" fails. Single underscores may sit between digits or right after a prefix. Any
// syntax fault gives "parse error". A valid number beyond int64 gives "value out of range".
TEST(ParseInteger, Cases) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;  // nothing: the error below
    std::string_view error;
  } cases[] = {
      {"8080", 8080, ""},
      {"+12", 12, ""},
      {"-1", -1, ""},
      {"0", 0, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"-0x10", -16, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", std::nullopt, "value out of range"},
      {"-9223372036854775809", std::nullopt, "value out of range"},
      {"0x10000000000000000", std::nullopt, "value out of range"},
      {"", std::nullopt, "parse error"},
      {"-", std::nullopt, "parse error"},
      {"abc", std::nullopt, "parse error"},
      {"08", std::nullopt, "parse error"},
      {"0x", std::nullopt, "parse error"},
      {"0b2", std::nullopt, "parse error"},
      {"12a", std::nullopt, "parse error"},
      {" 1", std::nullopt, "parse error"},
      {"1.5", std::nullopt, "parse error"},
      {"_1", std::nullopt, "parse error"},
      {"1_", std::nullopt, "parse error"},
      {"1__0", std::nullopt, "parse error"},
  };
  for (const auto& c : cases) {
    Result<std::int64_t> r = parseInteger(c.text);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << "text: " << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.value) << "text: " << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << "text: " << c.text;
      EXPECT_EQ(r.error().message, c.error) << "text: " << c.text;
    }
  }
}

TEST(QuoteText, Cases) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"project", R"("project")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {std::string_view("nul\0", 4), R"("nul\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xc3", R"("\xc3")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.out) << "text: " << c.in;
}

TEST(AbsolutePath, JoinsRelativePathsToTheWorkingDirectory) {
  // "." steps, doubled slashes, ".." and the trailing slash are all removed.
  EXPECT_EQ(*absolutePath("/a/./b//c/../"), "/a/b");
  Result<std::string> rel = absolutePath("x/../y/");
  ASSERT_TRUE(rel.ok());
  // Only the leading slash and the "/y" ending are checked, because the prefix depends on the
  // working directory.
  EXPECT_EQ(rel->front(), '/');
  EXPECT_EQ(rel->substr(rel->size() - 2), "/y");
}

// The string default is expected in quotes and the int default bare.
TEST(Usage, NamesEachOptionWithTypeHelpAndDefault) {
  std::string u = usageText("kiln");
  for (const char* part : {"-port int", "port to run on", "(default 8080)", "-project string",
                           "path to project directory", "(default \"project\")"}) {
    EXPECT_NE(u.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace kiln::util
