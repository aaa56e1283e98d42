/*
 * Implements Python's str.format and format-spec mini-language for templates. strFormat drives
 * expandFields, which scans literal text and brace fields. resolveField looks up each field's
 * argument, and a nested spec is expanded recursively before formatWithSpec applies it.
 * formatWithSpec parses the spec into a FieldFormat and dispatches on the value's kind to string,
 * integer or float formatting, all of which end in layoutNumber for fill, alignment, width and
 * digit grouping. The automatic-index counter and the numbering mode are shared by reference
 * across one whole strFormat call, nested specs included.
 */
#include "jinja/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "jinja/builtins.h"
#include "jinja/text_ops.h"

namespace kiln::jinja {

namespace {

std::string typeNameOf(const Value& v) { return std::string(v.typeName()); }

std::string unsignedDigits(std::uint64_t u, int base, bool upper) {
  // Digits are produced by repeated division and inserted at the front, so they come out
  // most-significant first. Example: 255 in base 16 gives "ff"; base must be between 2 and 16.
  if (u == 0) return "0";
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (u) {
    out.insert(out.begin(), digits[u % static_cast<unsigned>(base)]);
    u /= static_cast<unsigned>(base);
  }
  return out;
}

std::uint64_t magnitude(std::int64_t i) {
  // Negating in unsigned arithmetic keeps INT64_MIN defined: it wraps to 2^63 instead of
  // overflowing.
  return i < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
}

// The float 'r' layout: repr without a precision, else like 'g' but keeping ".0".
std::string formatShortest(double d, int precision) {
  // The scientific form yields exactly `precision` significant digits and the decimal exponent.
  // Example: 1234.5 with precision 3 gives "1.23e+03".
  std::string sci = printfFloat(d, 'e', precision - 1, false);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // The text after 'e' carries its sign, so "+03" parses to 3 and "-01" to -1.
  int exp = std::stoi(sci.substr(e + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  // Python switches to an exponent once the decimal point would pass the precision.
  if (exp < -4 || exp > precision - 2) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    char eb[16];
    // The exponent gets at least two digits, as Python prints it.
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + eb;
  }
  if (exp < 0) {
    // Example: 0.5 has digits "5" and exponent -1, giving "0." plus no zeros plus "5", which is
    // "0.5".
    out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
    // When every digit sits before the point, zeros fill up to the point and ".0" is kept.
    // Example: digits "12" with exponent 1 gives "12.0".
    out = digits + std::string(static_cast<std::size_t>(exp) + 1 - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(exp) + 1) + "." + digits.substr(static_cast<std::size_t>(exp) + 1);
  }
  return out;
}

// Inserts `sep` every `every` digits from the right of the leading run of digits (hex digits
// for the hex types).
std::size_t digitRun(const std::string& body, bool hex) {
  // Counts the leading digits; hex also counts a-f and A-F. The run stops at a '.', an exponent or
  // a '%'.
  std::size_t end = 0;
  while (end < body.size() &&
         (hex ? std::isxdigit(static_cast<unsigned char>(body[end])) : std::isdigit(static_cast<unsigned char>(body[end]))))
    ++end;
  return end;
}

std::string groupDigits(const std::string& body, char sep, int every, bool hex) {
  std::size_t end = digitRun(body, hex);
  std::string head;
  for (std::size_t i = 0; i < end; ++i) {
    // A separator goes before digit i whenever the number of digits left (end - i) is a multiple
    // of every. Example: "1234567.5" with every 3 gives "1,234,567.5".
    if (i > 0 && (end - i) % static_cast<std::size_t>(every) == 0) head.push_back(sep);
    head.push_back(body[i]);
  }
  return head + body.substr(end);
}

// The check for zero is needed because strchr would match the string's terminating NUL for a zero
// type.
bool isFloatType(char t) { return t != 0 && std::strchr("eEfFgG%", t) != nullptr; }

// Holds the parsed parts of [[fill]align][sign][z][#][0][width][grouping][.precision][type].
// align, sign, grouping and type use 0 for "not given", and precision uses -1.
struct FieldFormat {
  std::string fill = " ";
  char align = 0;
  char sign = 0;
  bool zeroNegative = false;
  bool alternate = false;
  bool zeroPad = false;
  std::size_t width = 0;
  char grouping = 0;
  int precision = -1;
  char type = 0;
};

FieldFormat parseSpec(std::string_view s) {
  FieldFormat field;
  std::size_t i = 0;
  auto isAlign = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  // The fill may be any one code point.
  std::size_t firstLen = s.empty() ? 0 : text::byteOffset(s, 1);
  if (firstLen < s.size() && isAlign(s[firstLen])) {
    field.fill = std::string(s.substr(0, firstLen));
    field.align = s[firstLen];
    i = firstLen + 1;
  } else if (!s.empty() && isAlign(s[0])) {
    field.align = s[0];
    i = 1;
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) field.sign = s[i++];
  if (i < s.size() && s[i] == 'z') {
    field.zeroNegative = true;
    ++i;
  }
  if (i < s.size() && s[i] == '#') {
    field.alternate = true;
    ++i;
  }
  // A '0' right before the width digits is the zero-pad flag, so "08" means zero padding to width
  // 8.
  if (i < s.size() && s[i] == '0') {
    field.zeroPad = true;
    ++i;
  }
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') field.width = field.width * 10 + static_cast<std::size_t>(s[i++] - '0');
  if (i < s.size() && (s[i] == ',' || s[i] == '_')) field.grouping = s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i == s.size() || s[i] < '0' || s[i] > '9') raise("Format specifier missing precision");
    field.precision = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') field.precision = field.precision * 10 + (s[i++] - '0');
  }
  if (i < s.size()) field.type = s[i++];
  // Anything left after the type character makes the whole spec invalid.
  if (i < s.size()) raise("Invalid format specifier '" + std::string(s) + "'");
  return field;
}

std::string repeat(const std::string& fill, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fill;
  return out;
}

// Lays out sign, prefix and digits in the field as the field's fill, alignment and width say.
std::string layoutNumber(const FieldFormat& field, std::string sign, const std::string& prefix, std::string body,
                         bool numeric) {
  // Without an explicit alignment, numbers go right and text goes left.
  char align = field.align ? field.align : (numeric ? '>' : '<');
  std::string fill = field.fill;
  if (field.zeroPad && field.align == 0) {
    fill = "0";
    // The '0' flag only takes effect when no alignment was given. For numbers it also pads between
    // the sign or prefix and the digits.
    if (numeric) align = '=';
  }
  if (field.grouping && numeric) {
    // Binary, octal and hex group every four digits; decimal groups every three.
    int every = (field.type == 'b' || field.type == 'o' || field.type == 'x' || field.type == 'X') ? 4 : 3;
    bool hex = field.type == 'x' || field.type == 'X';
    if (align == '=' && fill == "0") {
      // Zero padding takes part in the grouping, as in Python.
      std::size_t intLen = digitRun(body, hex);
      std::string digits = body.substr(0, intLen), rest = body.substr(intLen);
      std::size_t fixed = sign.size() + prefix.size() + text::decode(rest).size();
      std::size_t n = digits.size();
      auto groupedLen = [&](std::size_t d) { return d + (d - 1) / static_cast<std::size_t>(every); };
      while (fixed + groupedLen(n) < field.width) ++n;
      digits.insert(0, n - digits.size(), '0');
      return sign + prefix + groupDigits(digits, field.grouping, every, hex) + rest;
    }
    body = groupDigits(body, field.grouping, every, hex);
  }
  // Width is measured in code points for the sign and body; the prefix is always ASCII, so its
  // byte size is its length.
  std::size_t len = text::decode(sign).size() + prefix.size() + text::decode(body).size();
  // A body already at or over the width is returned whole, never cut.
  if (field.width <= len) return sign + prefix + body;
  std::size_t pad = field.width - len;
  switch (align) {
    case '<':
      return sign + prefix + body + repeat(fill, pad);
    case '^':
      // With centring, any odd pad unit goes to the right: a pad of 3 puts 1 fill before and 2
      // after.
      return repeat(fill, pad / 2) + sign + prefix + body + repeat(fill, pad - pad / 2);
    case '=':
      // '=' puts the padding between the prefix and the digits, as in "-0x00ff".
      return sign + prefix + repeat(fill, pad) + body;
    default:
      return repeat(fill, pad) + sign + prefix + body;
  }
}

std::string signFor(bool negative, char signFlag) {
  // Non-negative values get a sign only for the '+' and ' ' flags.
  if (negative) return "-";
  if (signFlag == '+') return "+";
  if (signFlag == ' ') return " ";
  return "";
}

std::string formatIntSpec(const Value& v, const FieldFormat& field) {
  char type = field.type ? field.type : 'd';
  if (field.precision >= 0) raise("Precision not allowed in integer format specifier");
  std::int64_t i = v.asInt();
  if (type == 'c') {
    std::string body;
    text::appendCodePoint(body, static_cast<char32_t>(i));
    // 'c' prints the integer as a code point and lays it out as text, so it aligns left by
    // default.
    return layoutNumber(field, "", "", body, false);
  }
  // ',' is refused except with 'd' and 'n'; '_' is accepted with any integer type.
  if (field.grouping == ',' && type != 'd' && type != 'n') {
    raise(std::string("Cannot specify ',' with '") + type + "'.");
  }
  std::string prefix;
  int base = 10;
  bool upper = false;
  switch (type) {
    case 'd':
    case 'n':
      break;
    case 'b':
      base = 2;
      prefix = "0b";
      break;
    case 'o':
      base = 8;
      prefix = "0o";
      break;
    case 'x':
      base = 16;
      prefix = "0x";
      break;
    case 'X':
      base = 16;
      prefix = "0X";
      upper = true;
      break;
    default:
      raise(std::string("Unknown format code '") + type + "' for object of type '" + typeNameOf(v) + "'");
  }
  // The base prefix is printed only with '#'. Example: -255 with "#x" gives "-0xff".
  if (!field.alternate) prefix.clear();
  return layoutNumber(field, signFor(i < 0, field.sign), prefix, unsignedDigits(magnitude(i), base, upper), true);
}

std::string formatFloatSpec(double d, const FieldFormat& field, std::string_view typeName) {
  char type = field.type;
  // The sign is taken apart from the digits, so -0.0 keeps its '-' and NaN never gets one.
  bool negative = std::signbit(d) && !std::isnan(d);
  double a = std::fabs(d);
  std::string body;
  switch (type) {
    case 0:
      // With no type and no precision the value is printed in formatFloat's form. With a precision
      // it uses the shortest layout, where a precision of 0 counts as 1.
      body = field.precision < 0 ? formatFloat(a) : formatShortest(a, field.precision == 0 ? 1 : field.precision);
      break;
    default:
      if (type != 'n' && !isFloatType(type)) {
        raise(std::string("Unknown format code '") + type + "' for object of type '" + std::string(typeName) + "'");
      }
      // 'n' is handled as 'g', and the default precision is 6.
      body = formatFloatAs(a, type == 'n' ? 'g' : type, field.precision < 0 ? 6 : field.precision, field.alternate);
  }
  // 'z' drops the minus sign when the digits are all zeros. Example: -0.001 with "z.1f" gives
  // "0.0" rather than "-0.0".
  if (field.zeroNegative && negative && body.find_first_not_of("0.%") == std::string::npos) negative = false;
  return layoutNumber(field, signFor(negative, field.sign), "", body, true);
}

}  // namespace

std::string printfFloat(double d, char conv, int precision, bool alternate) {
  // to_chars rounds exactly as printf does and is much cheaper; it has no '#' form and
  // spells inf and nan in lower case, so those go through snprintf.
  if (!alternate && std::isfinite(d) && precision >= 0) {
    char buf[512];
    std::chars_format f = conv == 'f' || conv == 'F'   ? std::chars_format::fixed
                          : conv == 'e' || conv == 'E' ? std::chars_format::scientific
                                                       : std::chars_format::general;
    // A result too long for buf makes to_chars report an error, and control falls through to
    // snprintf.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, f, precision);
    if (ec == std::errc()) {
      if (conv == 'E' || conv == 'G') {
        for (char* c = buf; c != end; ++c) {
          // to_chars writes a lower-case exponent, so the upper-case conversions have it changed
          // here.
          if (*c == 'e') *c = 'E';
        }
      }
      return std::string(buf, end);
    }
  }
  char field[8] = "%";
  std::size_t n = 1;
  // Builds a format such as "%#.*g", with the precision passed as an argument.
  if (alternate) field[n++] = '#';
  field[n++] = '.';
  field[n++] = '*';
  field[n++] = conv;
  field[n] = '\0';
  char buf[512];
  int len = std::snprintf(buf, sizeof buf, field, precision, d);
  if (len >= 0 && static_cast<std::size_t>(len) < sizeof buf) return std::string(buf, static_cast<std::size_t>(len));
  // The first snprintf returned the full length needed. The second writes into a buffer one byte
  // longer for the terminator, which resize then drops.
  std::string big(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(big.data(), big.size(), field, precision, d);
  big.resize(static_cast<std::size_t>(len));
  return big;
}

std::string formatFloatAs(double d, char type, int precision, bool alternate) {
  switch (type) {
    case '%':
      // Example: 0.125 with precision 1 is formatted as 12.5 in 'f' and gives "12.5%".
      return formatFloatAs(d * 100, 'f', precision, alternate) + "%";
    case 'f':
    case 'F':
    case 'e':
    case 'E':
      return printfFloat(d, type, precision, alternate);
    default:
      // For 'g', 'G' and any other type handled here, a precision of 0 is raised to 1.
      return printfFloat(d, type == 'G' ? 'G' : 'g', precision == 0 ? 1 : precision, alternate);
  }
}

std::string formatWithSpec(const Value& v, std::string_view specText) {
  if (specText.empty()) {
    // An empty spec renders an undefined value as "" and anything else through str().
    if (v.isUndefined()) return "";
    return v.str();
  }
  FieldFormat field = parseSpec(specText);
  switch (v.kind()) {
    case Value::Kind::Str: {
      if (field.type && field.type != 's') {
        raise(std::string("Unknown format code '") + field.type + "' for object of type 'str'");
      }
      if (field.sign) raise("Sign not allowed in string format specifier");
      if (field.align == '=') raise("'=' alignment not allowed in string format specifier");
      std::string s = v.asString();
      // The precision counts code points, and byteOffset turns that into a byte cut that never
      // splits a UTF-8 sequence. Example: "héllo" with ".2" gives "hé".
      if (field.precision >= 0) s = s.substr(0, text::byteOffset(s, static_cast<std::size_t>(field.precision)));
      return layoutNumber(field, "", "", s, false);
    }
    case Value::Kind::Bool:
    case Value::Kind::Int:
      // Integers and bools with a float type are converted first. Example: 3 with ".2f" gives
      // "3.00".
      if (isFloatType(field.type)) return formatFloatSpec(v.toDouble(), field, "float");
      return formatIntSpec(v, field);
    case Value::Kind::Float:
      return formatFloatSpec(v.asFloat(), field, "float");
    default:
      raise("unsupported format string passed to " + typeNameOf(v) + ".__format__");
  }
}

namespace {

// Resolves "0", "name", "0[key]", "name.attr" against the call's arguments.
Value resolveField(std::string_view field, const Args& args, std::size_t& autoIndex, int& numbering) {
  std::size_t end = 0;
  while (end < field.size() && field[end] != '.' && field[end] != '[') ++end;
  std::string_view head = field.substr(0, end);
  Value v;
  bool digits = !head.empty() && head.find_first_not_of("0123456789") == std::string_view::npos;
  if (head.empty() || digits) {
    std::size_t index;
    if (head.empty()) {
      // numbering is 0 until the first field, then 1 for manual and 2 for automatic; mixing the
      // two raises.
      if (numbering == 1) raise("cannot switch from manual field specification to automatic field numbering");
      numbering = 2;
      index = autoIndex++;
    } else {
      if (numbering == 2) raise("cannot switch from automatic field numbering to manual field specification");
      numbering = 1;
      index = static_cast<std::size_t>(std::stoul(std::string(head)));
    }
    if (index >= args.positional.size()) {
      raise("Replacement index " + std::to_string(index) + " out of range for positional args tuple");
    }
    v = args.positional[index];
  } else {
    const Value* kw = args.keyword(head);
    // A missing keyword raises with just the quoted name.
    if (!kw) raise("'" + std::string(head) + "'");
    v = *kw;
  }
  std::size_t i = end;
  while (i < field.size()) {
    if (field[i] == '.') {
      std::size_t s = ++i;
      while (i < field.size() && field[i] != '.' && field[i] != '[') ++i;
      v = getAttr(v, field.substr(s, i - s));
    } else {
      std::size_t close = field.find(']', i);
      if (close == std::string_view::npos) raise("Missing ']' in format string");
      std::string_view key = field.substr(i + 1, close - i - 1);
      bool numeric = !key.empty() && key.find_first_not_of("0123456789") == std::string_view::npos;
      // A bracketed key of digits only becomes an integer key, and any other key stays a string.
      // Example: "0[items].name" does an item lookup and then an attribute lookup.
      v = numeric ? getItem(v, Value(static_cast<std::int64_t>(std::stoll(std::string(key))))) : getItem(v, Value(key));
      i = close + 1;
    }
  }
  return v;
}

std::string expandFields(std::string_view fmt, const Args& args, bool escapeArgs, std::size_t& autoIndex, int& numbering,
                         int depth) {
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
        out.push_back('}');
        ++i;
        continue;
      }
      // A lone '}' is an error; only "}}" stands for a literal brace.
      raise("Single '}' encountered in format string");
    }
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
      out.push_back('{');
      ++i;
      continue;
    }
    // Find the matching close brace, allowing nested fields in the format.
    std::size_t j = i + 1;
    int level = 1;
    while (j < fmt.size()) {
      if (fmt[j] == '{') ++level;
      // level counts nested braces, so "{0:{1}}" ends at its own closing brace rather than the
      // inner one.
      if (fmt[j] == '}' && --level == 0) break;
      ++j;
    }
    if (j >= fmt.size()) raise("expected '}' before end of string");
    std::string_view inner = fmt.substr(i + 1, j - i - 1);
    i = j;
    std::size_t fieldEnd = 0;
    int brackets = 0;
    while (fieldEnd < inner.size()) {
      char f = inner[fieldEnd];
      if (f == '[') ++brackets;
      if (f == ']') --brackets;
      // The field name stops at '!' or ':' only outside brackets, so "{0[a:b]}" keeps "a:b" as the
      // key.
      if (brackets == 0 && (f == '!' || f == ':')) break;
      ++fieldEnd;
    }
    std::string_view field = inner.substr(0, fieldEnd);
    char conversion = 0;
    std::string layout;
    std::size_t k = fieldEnd;
    if (k < inner.size() && inner[k] == '!') {
      if (k + 1 >= inner.size()) raise("end of string while looking for conversion specifier");
      conversion = inner[k + 1];
      k += 2;
      // After the conversion character, only ':' or the end of the field may follow.
      if (k < inner.size() && inner[k] != ':') raise("expected ':' after conversion specifier");
    }
    // The field takes its automatic number before any field nested in its format.
    Value v = resolveField(field, args, autoIndex, numbering);
    if (k < inner.size() && inner[k] == ':') {
      std::string_view rawSpec = inner.substr(k + 1);
      // The check fires only when a field with a ':' spec is found at depth 2 or deeper.
      if (depth > 1) raise("Max string recursion exceeded");
      // The spec is expanded with the same counters and without escaping. Example: "{:{}}" with
      // arguments (3.14159, ".2f") uses argument 0 as the value and argument 1 as the spec, giving
      // "3.14".
      layout = expandFields(rawSpec, args, false, autoIndex, numbering, depth + 1);
    }
    if (conversion == 'r' || conversion == 'a') {
      // 'r' and 'a' both produce repr.
      v = Value(v.repr());
    } else if (conversion == 's') {
      v = Value(v.str());
    } else if (conversion) {
      raise(std::string("Unknown conversion specifier ") + conversion);
    }
    std::string piece = formatWithSpec(v, layout);
    // Only replaced values are escaped, and only when they are not markup; literal text from the
    // format string is never escaped.
    out += (escapeArgs && !v.isSafe()) ? escapeHtml(piece) : piece;
  }
  return out;
}

}  // namespace

std::string strFormat(std::string_view fmt, const Args& args, bool escapeArgs) {
  // Every call starts with fresh counters, so numbering modes never carry over between calls.
  std::size_t autoIndex = 0;
  int numbering = 0;
  return expandFields(fmt, args, escapeArgs, autoIndex, numbering, 0);
}

}  // namespace kiln::jinja
