// Built-in filters on text and numbers, and the table of every filter, looked up by name when a
// template is compiled.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "jinja/filter_list.h"
#include "jinja/filter_support.h"
#include "jinja/ops.h"
#include "jinja/text_ops.h"

namespace kiln::jinja::filters {

namespace {

// Python's int(text, base): optional sign, base prefix, underscores between digits.
std::optional<std::int64_t> parseInt(std::string_view s, int base) {
  std::string t = text::asciiDigits(text::strip(s, nullptr, true, true));
  std::size_t i = 0;
  bool negative = false;
  // The sign comes before any base prefix: '-0x1f' gives -31.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  auto prefixFor = [&](char c) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
  };
  bool prefixed = false;
  // A prefix is consumed only when it agrees with the base, or when base 0 lets it choose. With
  // base 16, '0x1f' is 31; with base 10, the 'x' stays in as a digit and the parse fails.
  if (i + 1 < t.size() && t[i] == '0' && prefixFor(t[i + 1])) {
    int p = prefixFor(t[i + 1]);
    if (base == 0 || base == p) {
      base = p;
      i += 2;
      prefixed = true;
    }
  }
  // Base 0 without a prefix reads decimal, with the leading-zero rule below.
  bool autoDecimal = base == 0;
  if (base == 0) base = 10;
  if (base < 2 || base > 36) raise("int() base must be >= 2 and <= 36, or 0");
  std::string digits;
  // An underscore may not open the digits unless a prefix came before it, nor follow another
  // underscore: '1_000' passes, '_1' and '1__0' fail, and a trailing one is refused after the
  // loop.
  bool lastUnderscore = prefixed;  // "0x_1f" is allowed, "_1" is not
  bool first = true;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '_') {
      if ((first && !prefixed) || (lastUnderscore && !first)) return std::nullopt;
      lastUnderscore = true;
      continue;
    }
    // Letters count from 10, so 'z' is 35; any other character gets a value above every base and
    // fails the check below.
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : std::isalpha(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                           : 99;
    if (d >= base) return std::nullopt;
    digits.push_back(c);
    lastUnderscore = false;
    first = false;
  }
  if (digits.empty() || lastUnderscore) return std::nullopt;
  // Base 0 refuses "017": a leading zero only for zero itself.
  if (autoDecimal && !prefixed && digits.size() > 1 && digits[0] == '0' &&
      digits.find_first_not_of('0') != std::string::npos) {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  // strtoull reads the digits with underscores already removed. The limit allows one more for a
  // negative number, so '-9223372036854775808' parses while the same digits without the sign do
  // not.
  unsigned long long u = std::strtoull(digits.c_str(), &end, base);
  if (errno == ERANGE || u > static_cast<unsigned long long>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  // Negating in unsigned arithmetic before the cast lets u = 2^63 become INT64_MIN.
  return negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
}

// Python's float(text): decimal or exponent notation, inf, nan, underscores between digits.
std::optional<double> parseFloat(std::string_view s) {
  std::string t = text::asciiDigits(text::strip(s, nullptr, true, true));
  std::string clean;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      // An underscore must sit between two digits: '1_0.5' is read as '10.5', while '1_.5' and
      // '_1' are refused.
      bool between = i > 0 && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i - 1])) &&
                     std::isdigit(static_cast<unsigned char>(t[i + 1]));
      if (!between) return std::nullopt;
      continue;
    }
    clean.push_back(t[i]);
  }
  // Lower-casing lets 'INF', 'NaN' and '1E5' match the checks below.
  std::string lowered = text::lower(clean);
  std::string_view body = lowered;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Among words, only inf, infinity and nan, with an optional sign, are accepted; everything else
  // must be a decimal literal.
  if (body == "inf" || body == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (body == "nan") return std::nan("");
  // Only digits, one point, and an exponent: strtod alone would also take hex and "infinity" forms.
  std::size_t i = 0, mantissaDigits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissaDigits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissaDigits;
  }
  // A bare '.' has no digits and fails, while '5.' and '.5' pass.
  if (mantissaDigits == 0) return std::nullopt;
  if (i < body.size() && body[i] == 'e') {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  // Trailing text such as '1.5x' fails here. Once the shape is checked, strtod reads the text with
  // underscores removed.
  if (i != body.size()) return std::nullopt;
  return std::strtod(clean.c_str(), nullptr);
}

// Truncates toward zero as Python's int() does, so -2.7 gives -2; NaN and infinities raise.
Value intFromDouble(double d) {
  if (std::isnan(d)) raise("cannot convert float NaN to integer");
  if (std::isinf(d)) raise("cannot convert float infinity to integer");
  double t = std::trunc(d);
  // The bounds are ±2^63, the int64 range; beyond it, the truncated value stays a float instead of
  // overflowing the cast.
  if (t >= -9.2233720368547758e18 && t < 9.2233720368547758e18) return Value(static_cast<std::int64_t>(t));
  return Value(t);  // beyond 64 bits: the whole value, as a float
}

// Python's round(x, n) for a float: correctly rounded, halves to even.
double roundFloat(double x, std::int64_t digits) {
  // For digits >= 0, printf's %.*f rounds the exact binary value, and strtod reads it back. So
  // 2.675 at 2 digits gives 2.67, as in Python, because that double lies just below the half.
  if (!std::isfinite(x)) return x;
  if (digits >= 0) {
    if (digits > 330) return x;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(digits), x);
    return std::strtod(buf, nullptr);
  }
  if (digits < -330) return 0.0 * x;
  // Negative digits round to tens, hundreds and so on: 1250.0 at -2 scales to 12.5, nearbyint
  // gives 12, and the result is 1200.0.
  double scale = std::pow(10.0, static_cast<double>(-digits));
  double y = x / scale;
  double r = std::nearbyint(y);  // the default rounding mode rounds halves to even
  return r * scale;
}

// Rounds an int at 10^-digits with halves to even; digits >= 0 leave it unchanged.
std::int64_t roundInt(std::int64_t x, std::int64_t digits) {
  if (digits >= 0) return x;
  if (digits < -18) return 0;
  std::int64_t scale = 1;
  for (std::int64_t i = 0; i < -digits; ++i) scale *= 10;
  // C++ division truncates toward zero; the adjustment turns it into floor division, so r lies in
  // [0, scale). For example, -15 with scale 10 gives q = -2 and r = 5.
  std::int64_t q = x / scale, r = x % scale;
  if (r < 0) {
    r += scale;
    --q;
  }
  // Ties go to the even quotient: at -1, -15 stays -20 (q = -2 is even), 25 gives 20 and 35 gives
  // 40.
  if (r * 2 > scale || (r * 2 == scale && (q % 2 != 0))) ++q;
  return q * scale;
}

std::string wordTitle(std::string_view s) {
  // Words begin after "-", whitespace or an opening bracket; each word's first character is
  // upper-cased and the rest lower-cased.
  std::u32string in = text::decode(s);
  auto isBoundary = [](char32_t c) { return c == '-' || c == '(' || c == '{' || c == '[' || c == '<' || text::isSpace(c); };
  std::string out;
  std::u32string word;
  // flush upper-cases a word's first code point and lower-cases the rest: 'hELLO-wORLD' becomes
  // 'Hello-World'.
  auto flush = [&]() {
    if (word.empty()) return;
    out += text::upper(text::encode(word.substr(0, 1)));
    out += text::lower(text::encode(word.substr(1)));
    word.clear();
  };
  for (char32_t c : in) {
    if (isBoundary(c)) {
      flush();
      // Boundary characters are copied unchanged and end the current word.
      text::appendCodePoint(out, c);
    } else {
      word.push_back(c);
    }
  }
  flush();
  return out;
}

}  // namespace

Value abs(Context&, const Value& input, Args& args) {
  args.bind("abs", {}, nullptr);
  if (input.isFloat()) return Value(std::fabs(input.asFloat()));
  if (input.isInt() || input.isBool()) {
    std::int64_t i = input.asInt();
    // Bools go through asInt, so abs(true) is the int 1.
    return Value(i < 0 ? -i : i);
  }
  raise("bad operand type for abs(): '" + std::string(input.typeName()) + "'");
}

Value capitalize(Context&, const Value& input, Args& args) {
  args.bind("capitalize", {}, nullptr);
  Value s = softStr(input);
  return sameSafety(s, text::capitalize(s.asString()));
}

Value center(Context&, const Value& input, Args& args) {
  Value p[1] = {Value(80)};
  args.bind("center", {"width"}, p);
  Value s = softStr(input);
  std::int64_t width = intArg(p[0], "center");
  // A negative width is clamped to 0 before text::center.
  return sameSafety(s, text::center(s.asString(), width < 0 ? 0 : static_cast<std::size_t>(width)));
}

Value defaultValue(Context&, const Value& input, Args& args) {
  Value p[2] = {Value(""), Value(false)};
  args.bind("default", {"default_value", "boolean"}, p);
  // Without boolean, only Undefined is replaced; with boolean true, any falsy value such as '' or
  // 0 is replaced too.
  if (input.isUndefined() || (p[1].truthy() && !input.truthy())) return p[0];
  return input;
}

Value filesizeformat(Context&, const Value& input, Args& args) {
  Value p[1] = {Value(false)};
  args.bind("filesizeformat", {"binary"}, p);
  double bytes;
  // A str is parsed by the same rules as the float filter, but bad text raises here instead of
  // falling back to a default.
  if (input.isNumber()) {
    bytes = input.toDouble();
  } else if (input.isString()) {
    auto parsed = parseFloat(input.asString());
    if (!parsed) raise("could not convert string to float: " + input.repr());
    bytes = *parsed;
  } else {
    raise("float() argument must be a string or a real number, not '" + std::string(input.typeName()) + "'");
  }
  bool binary = p[0].truthy();
  static constexpr std::array<const char*, 8> kDecimal = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  static constexpr std::array<const char*, 8> kBinary = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  const double base = binary ? 1024 : 1000;
  // Exactly 1 takes the singular. Below the base, the count prints as a truncated whole number:
  // 999.5 gives '999 Bytes'.
  if (bytes == 1) return Value("1 Byte");
  if (bytes < base) return Value(intFromDouble(bytes).str() + " Bytes");
  // Python compares with the exact integer base ** (i + 2) and divides by it rounded to a double;
  // every such power fits a long double exactly.
  double unit = 0;
  const char* prefix = "";
  // The loop stops at the first i whose base^(i+2) exceeds bytes, or runs out at the last prefix.
  // For 1500000 in decimal, i = 0 fails (1e6) and i = 1 breaks (1e9), which gives MB.
  for (std::size_t i = 0; i < kDecimal.size(); ++i) {
    int exponent = static_cast<int>(i + 2);
    long double exact = 1;
    for (int k = 0; k < exponent; ++k) exact *= binary ? 1024.0L : 1000.0L;
    char buf[32];
    std::snprintf(buf, sizeof buf, "1e%d", 3 * exponent);
    // unit is base^(i+2) as a double: a power of two for binary, and for decimal the text
    // '1e<3*exponent>' read by strtod.
    unit = binary ? std::ldexp(1.0, 10 * exponent) : std::strtod(buf, nullptr);
    prefix = binary ? kBinary[i] : kDecimal[i];
    if (static_cast<long double>(bytes) < exact) break;
  }
  char out[64];
  // Multiplying by base and dividing by base^(i+2) expresses bytes in base^(i+1), the prefix's
  // unit: 1000 * 1.5e6 / 1e9 prints '1.5 MB'.
  std::snprintf(out, sizeof out, "%.1f %s", base * bytes / unit, prefix);
  return Value(out);
}

Value toFloat(Context&, const Value& input, Args& args) {
  Value p[1] = {Value(0.0)};
  args.bind("float", {"default"}, p);
  // Numbers convert directly. Strs that fail parseFloat, and every other type, give the default,
  // which is 0.0 unless one is passed.
  if (input.isNumber()) return Value(input.toDouble());
  if (input.isString()) {
    if (auto d = parseFloat(input.asString())) return Value(*d);
  }
  return p[0];
}

Value format(Context&, const Value& input, Args& args) {
  // Positional arguments become a tuple and keywords a dict, the two shapes percentFormat
  // receives.
  if (!args.positional.empty() && !args.keywords.empty()) {
    raise("can't handle positional and keyword arguments at the same time");
  }
  Value s = softStr(input);
  Value values;
  if (!args.keywords.empty()) {
    Dict d;
    for (const auto& [k, v] : args.keywords) d.set(Value(k), v);
    values = Value::dict(std::move(d));
  } else {
    values = Value::tuple(args.positional);
  }
  // A plain format str formats the values as given and returns plain text.
  if (!s.isSafe()) return Value(percentFormat(s.asString(), values));
  // A markup format escapes what it is given, as Markup's `%` does.
  auto escapeOne = [](const Value& v) { return v.isString() && !v.isSafe() ? Value::markup(escapeHtml(v.asString())) : v; };
  // Only plain strs are escaped; numbers and markup pass through unchanged.
  if (values.isDict()) {
    Dict d;
    for (const auto& [k, v] : values.asDict()) d.set(k, escapeOne(v));
    values = Value::dict(std::move(d));
  } else {
    List items;
    for (const auto& v : values.asList()) items.push_back(escapeOne(v));
    values = Value::tuple(std::move(items));
  }
  return Value::markup(percentFormat(s.asString(), values));
}

Value indent(Context&, const Value& input, Args& args) {
  Value p[3] = {Value(4), Value(false), Value(false)};
  args.bind("indent", {"width", "first", "blank"}, p);
  Value s = softStr(input);
  // A str width is itself the indent text; a number gives that many spaces, and a negative number
  // gives none.
  std::string indention = p[0].isString() ? p[0].asString() : std::string(static_cast<std::size_t>(std::max<std::int64_t>(0, intArg(p[0], "indent"))), ' ');
  // The appended newline makes splitLines report a final empty line when the input ends in a
  // newline, so that newline is kept: 'a\nb\n' gives lines a, b, '' and output 'a\n    b\n'.
  auto lines = splitLines(s.asString() + "\n");
  std::string out;
  // With blank true, every line after the first is indented, empty ones included; otherwise empty
  // lines stay empty.
  if (p[2].truthy()) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += "\n" + indention;
      out += lines[i];
    }
  } else if (!lines.empty()) {
    out = lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) {
      out += "\n";
      if (!lines[i].empty()) out += indention;
      out += lines[i];
    }
  }
  // first=true indents the first line as well.
  if (p[1].truthy()) out = indention + out;
  return sameSafety(s, std::move(out));
}

Value toInt(Context&, const Value& input, Args& args) {
  Value p[2] = {Value(0), Value(10)};
  args.bind("int", {"default", "base"}, p);
  // Order of tries: an int as it is, a bool as 0 or 1, a float truncated, then a str as an int in
  // the given base and after that as a finite float. So '3.9' gives 3, while 'inf' and 'abc' give
  // the default.
  if (input.isInt()) return input;
  if (input.isBool()) return Value(input.asInt());
  if (input.isFloat()) return intFromDouble(input.asFloat());
  if (input.isString()) {
    if (auto i = parseInt(input.asString(), static_cast<int>(intArg(p[1], "int")))) return Value(*i);
    if (auto d = parseFloat(input.asString())) {
      if (std::isfinite(*d)) return intFromDouble(*d);
    }
  }
  return p[0];
}

Value lower(Context&, const Value& input, Args& args) {
  args.bind("lower", {}, nullptr);
  Value s = softStr(input);
  return sameSafety(s, text::lower(s.asString()));
}

Value replace(Context& ctx, const Value& input, Args& args) {
  Value p[3] = {Value(), Value(), Value::none()};
  args.bind("replace", {"old", "new", "count"}, p);
  // A count of None means every occurrence, passed on as -1.
  long count = p[2].isNone() ? -1 : static_cast<long>(intArg(p[2], "replace"));
  // Without autoescape, all three values become plain strs and so does the result.
  if (!ctx.autoescape()) return Value(text::replace(input.str(), p[0].str(), p[1].str(), count));
  // Inside autoescape, markup stays markup: the other texts are escaped before they meet it.
  Value s = (p[0].isSafe() || (p[1].isSafe() && !input.isSafe())) ? Value::markup(input.isSafe() ? input.str() : escapeHtml(input.str()))
                                                                  : softStr(input);
  // Markup is used when old is markup, or when new is markup and the input is not; a plain input
  // is then escaped first. In the other cases, a plain input is replaced as plain text.
  if (!s.isSafe()) return Value(text::replace(s.asString(), p[0].str(), p[1].str(), count));
  // Inside markup, plain old and new are escaped, so replacing '<' in escaped text looks for
  // '&lt;' and inserts escaped text.
  auto asMarkup = [](const Value& v) { return v.isSafe() ? v.str() : escapeHtml(v.str()); };
  return Value::markup(text::replace(s.asString(), asMarkup(p[0]), asMarkup(p[1]), count));
}

Value round(Context&, const Value& input, Args& args) {
  Value p[2] = {Value(0), Value("common")};
  args.bind("round", {"precision", "method"}, p);
  std::string method = p[1].str();
  // The method name is checked before the input's type.
  if (method != "common" && method != "ceil" && method != "floor") raise("method must be common, ceil or floor");
  if (!input.isNumber()) raise("type " + std::string(input.typeName()) + " doesn't define __round__ method");
  std::int64_t precision = intArg(p[0], "round");
  if (method == "common") {
    // common rounds halves to even, and an int input stays an int.
    if (input.isFloat()) return Value(roundFloat(input.asFloat(), precision));
    return Value(roundInt(input.asInt(), precision));
  }
  // math.ceil/floor of value * 10**precision, divided back: always a float.
  double scale = std::pow(10.0, static_cast<double>(precision));
  double scaled = input.toDouble() * scale;
  double whole = method == "ceil" ? std::ceil(scaled) : std::floor(scaled);
  return Value(whole / scale);
}

Value string(Context&, const Value& input, Args& args) {
  args.bind("string", {}, nullptr);
  return softStr(input);
}

Value title(Context&, const Value& input, Args& args) {
  args.bind("title", {}, nullptr);
  // str() drops the markup flag, so the result is plain text.
  return Value(wordTitle(input.str()));
}

Value trim(Context&, const Value& input, Args& args) {
  Value p[1] = {Value::none()};
  args.bind("trim", {"chars"}, p);
  Value s = softStr(input);
  // None or Undefined chars strips whitespace; otherwise chars is passed to text::strip as the
  // characters to remove from both ends.
  std::string chars = p[0].isNone() || p[0].isUndefined() ? std::string() : p[0].str();
  bool byChars = !(p[0].isNone() || p[0].isUndefined());
  return sameSafety(s, text::strip(s.asString(), byChars ? &chars : nullptr, true, true));
}

Value truncate(Context&, const Value& input, Args& args) {
  Value p[4] = {Value(255), Value(false), Value("..."), Value::none()};
  args.bind("truncate", {"length", "killwords", "end", "leeway"}, p);
  std::string s = input.str();
  std::int64_t len = intArg(p[0], "truncate");
  std::string end = p[2].str();
  // Lengths count through utf8Length, and the end marker's length is counted inside len.
  auto endLen = static_cast<std::int64_t>(utf8Length(end));
  std::int64_t leeway = p[3].isNone() ? 5 : intArg(p[3], "truncate");
  if (len < endLen) raise("expected length >= " + std::to_string(endLen) + ", got " + std::to_string(len));
  if (leeway < 0) raise("expected leeway >= 0, got " + std::to_string(leeway));
  // Leeway lets a text up to len + leeway through untouched: with len 10 and leeway 5, a
  // 14-character text comes back whole, with its safety kept.
  if (static_cast<std::int64_t>(utf8Length(s)) <= len + leeway) return sameSafety(input, s);
  // The head keeps len - endLen characters, so head plus end fits in len: len 10 with '...' keeps
  // 7.
  std::string head = s.substr(0, text::byteOffset(s, static_cast<std::size_t>(len - endLen)));
  if (!p[1].truthy()) {
    // Without killwords, the cut backs up to the last space, dropping the partial word; a head
    // with no space is kept whole.
    std::size_t space = head.rfind(' ');
    if (space != std::string::npos) head.resize(space);
  }
  // Cut markup stays markup, and the ending joins it escaped.
  if (input.isSafe()) return Value::markup(head + (p[2].isSafe() ? end : escapeHtml(end)));
  // A plain input gives plain text, even when end is markup.
  return Value(head + end);
}

Value upper(Context&, const Value& input, Args& args) {
  args.bind("upper", {}, nullptr);
  Value s = softStr(input);
  return sameSafety(s, text::upper(s.asString()));
}

Value wordcount(Context&, const Value& input, Args& args) {
  args.bind("wordcount", {}, nullptr);
  std::int64_t words = 0;
  bool inWord = false;
  // A word is a run of letters, digits or underscores: "it's a-b" counts it, s, a and b, which is
  // 4.
  for (char32_t c : text::decode(input.str())) {
    bool w = c == '_' || text::isAlnum(c);
    if (w && !inWord) ++words;
    inWord = w;
  }
  return Value(words);
}

Value wordwrap(Context&, const Value& input, Args& args) {
  Value p[4] = {Value(79), Value(true), Value::none(), Value(true)};
  args.bind("wordwrap", {"width", "break_long_words", "wrapstring", "break_on_hyphens"}, p);
  std::int64_t width = intArg(p[0], "wordwrap");
  // Each input line is wrapped on its own; wrapped pieces and input lines alike are joined with
  // wrapstring, a newline by default.
  if (width <= 0) raise("invalid width " + std::to_string(width) + " (must be > 0)");
  std::string sep = p[2].isNone() ? "\n" : p[2].str();
  std::string out;
  bool firstLine = true;
  for (const auto& line : splitLines(input.str())) {
    if (!firstLine) out += sep;
    firstLine = false;
    auto wrapped = text::wrap(line, static_cast<std::size_t>(width), p[1].truthy(), p[3].truthy());
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      if (i) out += sep;
      out += wrapped[i];
    }
  }
  return Value(std::move(out));
}

}  // namespace kiln::jinja::filters

namespace kiln::jinja {

namespace {

using namespace filters;

// Sorted by name for the binary search below.
constexpr std::array kFilters = {
    Filter{"abs", filters::abs},
    Filter{"attr", attr},
    Filter{"batch", batch},
    Filter{"capitalize", capitalize},
    Filter{"center", center},
    Filter{"count", filters::length},
    Filter{"d", defaultValue},
    Filter{"default", defaultValue},
    Filter{"dictsort", dictsort},
    Filter{"e", filters::escape},
    Filter{"escape", filters::escape},
    Filter{"filesizeformat", filesizeformat},
    Filter{"first", first},
    Filter{"float", toFloat},
    Filter{"forceescape", forceescape},
    Filter{"format", filters::format},
    Filter{"groupby", groupby},
    Filter{"indent", indent},
    Filter{"int", toInt},
    Filter{"items", items},
    Filter{"join", join},
    Filter{"last", last},
    Filter{"length", filters::length},
    Filter{"list", filters::list},
    Filter{"lower", lower},
    Filter{"map", filters::map},
    Filter{"max", filters::max},
    Filter{"min", filters::min},
    Filter{"pprint", pprint},
    Filter{"random", filters::random},
    Filter{"reject", reject},
    Filter{"rejectattr", rejectattr},
    Filter{"replace", filters::replace},
    Filter{"reverse", filters::reverse},
    Filter{"round", filters::round},
    Filter{"safe", safe},
    Filter{"select", select},
    Filter{"selectattr", selectattr},
    Filter{"slice", filters::slice},
    Filter{"sort", filters::sort},
    Filter{"string", filters::string},
    Filter{"striptags", striptags},
    Filter{"sum", filters::sum},
    Filter{"title", title},
    Filter{"tojson", tojson},
    Filter{"trim", trim},
    Filter{"truncate", truncate},
    Filter{"unique", filters::unique},
    Filter{"upper", upper},
    Filter{"urlencode", urlencode},
    Filter{"urlize", urlize},
    Filter{"wordcount", wordcount},
    Filter{"wordwrap", wordwrap},
    Filter{"xmlattr", xmlattr},
};

// Checked at compile time: findFilter's lower_bound needs this order, and the strict < also rules
// out duplicate names.
constexpr bool sortedByName() {
  for (std::size_t i = 1; i < kFilters.size(); ++i) {
    if (!(kFilters[i - 1].name < kFilters[i].name)) return false;
  }
  return true;
}
static_assert(sortedByName(), "kFilters must stay sorted by name");

}  // namespace

const Filter* findFilter(std::string_view name) {
  // Aliases are separate entries that share a function: 'd' with default, 'e' with escape, 'count'
  // with length.
  auto it = std::lower_bound(kFilters.begin(), kFilters.end(), name,
                             [](const Filter& f, std::string_view n) { return f.name < n; });
  // lower_bound gives the first name not less than the one asked for, which counts only on an
  // exact match: 'lowe' lands on 'lower' and returns null.
  return (it != kFilters.end() && it->name == name) ? &*it : nullptr;
}

}  // namespace kiln::jinja
