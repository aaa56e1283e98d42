#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kiln::util {

// The program's two options.
struct Options {
  std::string project = "project";
  std::int64_t port = 8080;
};

// What the command line asks for: to run, to print the usage (-h, -help), or an error line
// to print before the usage.
struct ParsedOptions {
  enum class Outcome { Run, Help, Error };
  Outcome outcome = Outcome::Run;
  Options options;
  std::string error;
};

// Options written -name value or -name=value, with one or two dashes; parsing stops at the
// first argument that is not an option ("--" is taken as the end and dropped).
// `args` excludes the program name.
ParsedOptions parseOptions(const std::vector<std::string_view>& args);

// Each option with its value type, help text and default.
std::string usageText(std::string_view program);

// A signed 64-bit integer in decimal, or with a 0x, 0o or 0b prefix (a leading 0 alone means
// octal); "_" may separate digits. Errors: "parse error", "value out of range".
Result<std::int64_t> parseInteger(std::string_view text);

// The text in double quotes, with backslash escapes for quotes, backslashes and anything
// not printable (invalid UTF-8 bytes as \xNN).
std::string quoteText(std::string_view text);

// The absolute, cleaned form of `path`, relative paths joined to the working directory.
Result<std::string> absolutePath(std::string_view path);

}  // namespace kiln::util
