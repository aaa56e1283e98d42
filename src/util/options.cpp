/*
 * Turns the command line into Options and supplies the integer parser, quoting and path helpers
 * that its error messages and callers rely on. parseOptions splits each argument into a name and a
 * value, taken after '=' or from the next argument, and rejects unknown names apart from the help
 * flags. It hands each accepted pair to setOption, which stores -project as given and runs -port
 * through parseInteger. parseInteger accepts base prefixes and underscores, and checks where the
 * underscores sit with underscoresOk only when it saw one. quoteText renders a value for error
 * messages using decodeUtf8 and isPrintable.
 */
#include "util/options.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/path.h"
#include "util/utf8.h"

namespace kiln::util {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Maps 0-9 and letters of either case to 0-35; anything else gives 99, which is at least every
// base parseInteger uses, so its d >= base check rejects the character.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// "_" only between digits, or between a base prefix and a digit.
bool underscoresOk(std::string_view s) {
  // saw records the class of the previous character; starting at '^' makes a leading underscore
  // fail, and a prefix counts as a digit, so "0x_1f" passes while "1__2" and "12_" fail.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  // The sign is dropped before the prefix test, so "-0x_1" is judged like "0x_1".
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    // Hex letters count as digits only after a 0x prefix; in other bases a letter sets saw to '!',
    // and an underscore beside it then fails, as in "1a_2" or "1_a".
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// parseOptions passes only "project" or "port", so any other name is treated as the port; for
// example "-port abc" gives: invalid value "abc" for flag -port: parse error.
bool setOption(Options& o, std::string_view name, std::string_view value, std::string& error) {
  if (name == "project") {
    o.project.assign(value);
    return true;
  }
  Result<std::int64_t> n = parseInteger(value);
  if (!n) {
    error = "invalid value " + quoteText(value) + " for flag -port: " + n.error().message;
    return false;
  }
  o.port = *n;
  return true;
}

// Control characters, the C1 range, and the format and separator code points that would not show.
bool isPrintable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F)) return false;
  if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  return true;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string_view>& args) {
  ParsedOptions p;
  // fail returns a copy of p with the outcome and message set, so each error path ends the parse
  // with a single return.
  auto fail = [&p](std::string message) {
    p.outcome = ParsedOptions::Outcome::Error;
    p.error = std::move(message);
    return p;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // An argument that does not start with '-', or is a lone "-" or empty, ends option parsing;
    // the arguments after it are left unread.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = arg.substr(dashes);
    // A third dash or a name that starts with '=' is a syntax error, as in "---port" or "-=8080".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + std::string(arg));
    std::string_view value;
    bool hasValue = false;
    // The split is at the first '=', so "-project=a=b" sets the project to "a=b", and "-port="
    // gives an empty value that parseInteger rejects.
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name != "project" && name != "port") {
      // Help is checked only after the known names are ruled out and returns at once, so later
      // arguments are never looked at, while options set earlier stay in p.
      if (name == "h" || name == "help") {
        p.outcome = ParsedOptions::Outcome::Help;
        return p;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      // Without '=', the next argument is taken as the value whatever it looks like, so "-port
      // -project" parses "-project" as the port and fails.
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    std::string error;
    if (!setOption(p.options, name, value, error)) return fail(std::move(error));
  }
  return p;
}

std::string usageText(std::string_view program) {
  std::string u = "Usage of ";
  u.append(program);
  u.append(":\n"
           "  -port int\n"
           "    \tport to run on (default 8080)\n"
           "  -project string\n"
           "    \tpath to project directory (default \"project\")\n");
  return u;
}

// Builds the magnitude in unsigned 64 bits and applies the sign last, so the magnitude 2^63 of
// "-9223372036854775808" is accepted only when negative.
Result<std::int64_t> parseInteger(std::string_view text) {
  const Error syntax = makeError("parse error");
  const Error range = makeError("value out of range");
  std::string_view s = text;
  if (s.empty()) return syntax;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return syntax;
  }
  unsigned base = 10;
  // The x, o or b prefix is taken only when at least one more character follows; "0x" alone falls
  // to octal and fails on 'x', "0" alone is octal with no digits and gives zero, and "08" fails as
  // an octal digit.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'x') base = 16, s.remove_prefix(2);
    else if (s.size() >= 3 && lower(s[1]) == 'o') base = 8, s.remove_prefix(2);
    else if (s.size() >= 3 && lower(s[1]) == 'b') base = 2, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  std::uint64_t n = 0;
  bool sawUnderscore = false;
  for (char c : s) {
    // Underscores are skipped here, and their placement is checked afterwards against the whole
    // text, sign and prefix included.
    if (c == '_') {
      sawUnderscore = true;
      continue;
    }
    unsigned d = static_cast<unsigned>(digitValue(c));
    if (d >= base) return syntax;
    // Overflow is tested before multiplying: in base 10 with n = 1844674407370955161 and digit 6,
    // (2^64-1-6)/10 = 1844674407370955160 is less than n, so range is returned.
    if (n > (UINT64_MAX - d) / base) return range;
    n = n * base + d;
  }
  if (sawUnderscore && !underscoresOk(text)) return syntax;
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (negative) {
    if (n > limit) return range;
    // 0 - n wraps modulo 2^64, and converting that to int64 yields -n, including -2^63.
    return static_cast<std::int64_t>(0 - n);
  }
  if (n >= limit) return range;
  return static_cast<std::int64_t>(n);
}

// Walks the text one UTF-8 sequence at a time; a byte that starts no valid sequence is written as
// \xNN and skipped alone, so the bytes a, 0xFF, b come out as "a\xffb".
std::string quoteText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    std::uint32_t cp = decodeUtf8(text, i, len);
    if (len == 0) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      ++i;
      continue;
    }
    i += len;
    // Named escapes come first; the whole code point is compared, so only single-byte sequences
    // can match these cases.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintable(cp)) {
      appendUtf8(out, cp);
    } else if (cp < 0x80) {
      out += "\\x";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 15]);
    } else if (cp < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 15]);
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 15]);
    }
  }
  out.push_back('"');
  return out;
}

// An absolute path is only cleaned; a relative one is joined to the working directory, read
// through getcwd with a buffer that starts at 256 bytes and doubles for as long as getcwd reports
// ERANGE.
Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return makeError(std::string("getwd: ") + std::strerror(errno));
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the buffer back to the NUL that getcwd wrote, dropping the unused tail.
  cwd.resize(std::strlen(cwd.c_str()));
  return joinPath(cwd, path);
}

}  // namespace kiln::util
