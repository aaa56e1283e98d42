#include "jinja/ops.h"

#include "jinja/format.h"

#include <cmath>
#include <cstdio>

namespace kiln::jinja {

namespace {

// Builds Python's TypeError wording from both operands' type names and never returns; the
// arithmetic functions below fall through to it once no operand combination matched.
[[noreturn]] void unsupported(const char* op, const Value& a, const Value& b) {
  raise(std::string("unsupported operand type(s) for ") + op + ": '" + std::string(a.typeName()) + "' and '" +
        std::string(b.typeName()) + "'");
}

// True and False take the integer paths, so `true + 1` is the int 2 and not a float; asInt is
// called on bool operands throughout this file.
bool bothInts(const Value& a, const Value& b) {
  return (a.isInt() || a.isBool()) && (b.isInt() || b.isBool());
}

// Repeats a sequence n times (`"ab" * 3`, `[1] * 2`).
Value repeat(const Value& seq, std::int64_t n) {
  // A negative count behaves like zero and yields an empty string or sequence, as `"ab" * -1` does
  // in Python.
  if (n < 0) n = 0;
  if (seq.isString()) {
    const std::string& s = seq.asString();
    // Refuses results over 2^28 bytes before anything is allocated; for example `"ab" * 200000000`
    // needs 400000000 bytes and raises.
    if (s.size() * static_cast<std::size_t>(n) > (std::size_t{1} << 28)) raise("repeated string too large");
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out += s;
    // Repeating a Markup string gives Markup, so its content is not escaped again later.
    return seq.isSafe() ? Value::markup(std::move(out)) : Value(std::move(out));
  }
  // Only sequences reach here, because multiply checks isString or isSequence before calling;
  // lists and tuples are capped at 2^24 elements.
  const List& l = seq.asList();
  if (l.size() * static_cast<std::size_t>(n) > (std::size_t{1} << 24)) raise("repeated list too large");
  List out;
  out.reserve(l.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.insert(out.end(), l.begin(), l.end());
  // Keeps the operand's kind, so `(1,) * 2` gives the tuple (1, 1) and `[1] * 2` gives the list
  // [1, 1].
  return seq.isList() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
}

// Compares with ==, so a negative zero divisor raises as well; each caller passes its own Python
// message.
double checkedDivisor(double d, const char* msg) {
  if (d == 0.0) raise(msg);
  return d;
}

}  // namespace

// Checks run in order: int pair, any numbers, two strings, two lists or two tuples, and then the
// error messages. A list plus a tuple is refused.
Value add(const Value& a, const Value& b) {
  if (bothInts(a, b)) {
    std::int64_t r;
    // On overflow the sum is returned as a double; for example INT64_MAX + 1 gives about 9.223e18
    // as a float and does not wrap.
    if (!__builtin_add_overflow(a.asInt(), b.asInt(), &r)) return Value(r);
    return Value(static_cast<double>(a.asInt()) + static_cast<double>(b.asInt()));
  }
  if (a.isNumber() && b.isNumber()) return Value(a.toDouble() + b.toDouble());
  if (a.isString() && b.isString()) {
    // Markup + str escapes the plain side, as markupsafe does.
    if (a.isSafe() != b.isSafe()) {
      // Only the plain side passes through escapeHtml. With Markup `<b>` plus plain `<i>`, only
      // `<i>` is escaped, and the result is Markup.
      std::string out = a.isSafe() ? a.asString() : escapeHtml(a.asString());
      out += b.isSafe() ? b.asString() : escapeHtml(b.asString());
      return Value::markup(std::move(out));
    }
    std::string out;
    out.reserve(a.asString().size() + b.asString().size());
    out.append(a.asString()).append(b.asString());
    // Reached only when both sides share the same safety, so the result is Markup exactly when
    // both operands are.
    return a.isSafe() ? Value::markup(std::move(out)) : Value(std::move(out));
  }
  if ((a.isList() && b.isList()) || (a.isTuple() && b.isTuple())) {
    List out = a.asList();
    out.insert(out.end(), b.asList().begin(), b.asList().end());
    return a.isList() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
  }
  // These two messages copy Python's wording for a str or list left operand; every other mismatch
  // gets the generic message.
  if (a.isString() && !b.isString()) raise("can only concatenate str (not \"" + std::string(b.typeName()) + "\") to str");
  if (a.isList() && !b.isList()) raise("can only concatenate list (not \"" + std::string(b.typeName()) + "\") to list");
  unsupported("+", a, b);
}

Value subtract(const Value& a, const Value& b) {
  if (bothInts(a, b)) {
    std::int64_t r;
    // Same overflow fallback as add: INT64_MIN - 1 returns a double instead of wrapping around.
    if (!__builtin_sub_overflow(a.asInt(), b.asInt(), &r)) return Value(r);
    return Value(static_cast<double>(a.asInt()) - static_cast<double>(b.asInt()));
  }
  if (a.isNumber() && b.isNumber()) return Value(a.toDouble() - b.toDouble());
  unsupported("-", a, b);
}

Value multiply(const Value& a, const Value& b) {
  if (bothInts(a, b)) {
    std::int64_t r;
    // An overflowing product such as 2^40 * 2^40 becomes a double, about 1.2e24.
    if (!__builtin_mul_overflow(a.asInt(), b.asInt(), &r)) return Value(r);
    return Value(static_cast<double>(a.asInt()) * static_cast<double>(b.asInt()));
  }
  if (a.isNumber() && b.isNumber()) return Value(a.toDouble() * b.toDouble());
  // Repetition works with the count on either side, so `"ab" * 3` and `3 * "ab"` both give
  // "ababab". A float count matches neither line and raises.
  if ((a.isString() || a.isSequence()) && (b.isInt() || b.isBool())) return repeat(a, b.asInt());
  if ((b.isString() || b.isSequence()) && (a.isInt() || a.isBool())) return repeat(b, a.asInt());
  unsupported("*", a, b);
}

Value divide(const Value& a, const Value& b) {
  if (!a.isNumber() || !b.isNumber()) unsupported("/", a, b);
  // Always divides as doubles, so `4 / 2` gives 2.0. A zero divisor raises before the division.
  return Value(a.toDouble() / checkedDivisor(b.toDouble(), "division by zero"));
}

Value floorDivide(const Value& a, const Value& b) {
  if (!a.isNumber() || !b.isNumber()) unsupported("//", a, b);
  if (bothInts(a, b)) {
    std::int64_t x = a.asInt(), y = b.asInt();
    if (y == 0) raise("integer division or modulo by zero");
    // INT64_MIN // -1 has no int64 result, so it is returned as the float 9.223372036854775808e18.
    if (x == INT64_MIN && y == -1) return Value(-static_cast<double>(x));
    std::int64_t q = x / y;
    // C++ division truncates toward zero, while Python floors. For -7 // 2 the quotient is -3 with
    // a nonzero remainder and the signs differ, so it becomes -4.
    if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
    return Value(q);
  }
  // Reached when at least one operand is a float; the quotient is floored as a double, so 7.5 // 2
  // gives 3.0.
  double d = checkedDivisor(b.toDouble(), "float floor division by zero");
  return Value(std::floor(a.toDouble() / d));
}

Value modulo(const Value& a, const Value& b) {
  if (a.isString()) {
    // A string on the left is a format string, and b is used as its arguments. A Markup format
    // string gives a Markup result.
    std::string out = percentFormat(a.asString(), b);
    return a.isSafe() ? Value::markup(std::move(out)) : Value(std::move(out));
  }
  if (!a.isNumber() || !b.isNumber()) unsupported("%", a, b);
  if (bothInts(a, b)) {
    std::int64_t x = a.asInt(), y = b.asInt();
    if (y == 0) raise("integer modulo by zero");
    // Any integer modulo -1 is 0. Returning early avoids INT64_MIN % -1, which C++ does not
    // define.
    if (y == -1) return Value(std::int64_t{0});
    std::int64_t r = x % y;
    // The remainder takes the divisor's sign, as in Python. For -7 % 3, C++ gives -1; the signs
    // differ, so 3 is added to give 2.
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return Value(r);
  }
  double y = checkedDivisor(b.toDouble(), "float modulo");
  double r = std::fmod(a.toDouble(), y);
  // The same sign correction applies to fmod: fmod(-7.5, 2.0) is -1.5, which becomes 0.5.
  if (r != 0 && ((r < 0) != (y < 0))) r += y;
  // A zero remainder carries the divisor's sign, so 6.0 % -3.0 gives -0.0.
  if (r == 0) r = std::copysign(0.0, y);
  return Value(r);
}

Value power(const Value& a, const Value& b) {
  if (!a.isNumber() || !b.isNumber()) unsupported("** or pow()", a, b);
  // Non-negative integer exponents use exponentiation by squaring in int64. Negative exponents go
  // to the float path, so 2 ** -1 gives 0.5.
  if (bothInts(a, b) && b.asInt() >= 0) {
    std::int64_t base = a.asInt(), e = b.asInt(), r = 1;
    bool overflow = false;
    // Tracing 3 ** 5: e=5 is odd so r=3, then e=2 and base=9; e=2 is even, then e=1 and base=81;
    // e=1 gives r=243 and e=0.
    while (e > 0 && !overflow) {
      if (e & 1) overflow = __builtin_mul_overflow(r, base, &r);
      e >>= 1;
      // The base is squared only while exponent bits remain, so the last, unused square cannot
      // report an overflow that does not matter.
      if (e > 0 && !overflow) overflow = __builtin_mul_overflow(base, base, &base);
    }
    if (!overflow) return Value(r);
    // On overflow the whole power is recomputed in double precision from the original operands.
    return Value(std::pow(a.toDouble(), b.toDouble()));
  }
  // Matches Python's error for a zero base and a negative exponent, instead of returning an
  // infinity.
  if (a.toDouble() == 0.0 && b.toDouble() < 0) raise("0.0 cannot be raised to a negative power");
  return Value(std::pow(a.toDouble(), b.toDouble()));
}

Value negate(const Value& a) {
  if (a.isInt() || a.isBool()) {
    // -INT64_MIN cannot be represented in int64, so that one value negates to a positive double.
    if (a.asInt() == INT64_MIN) return Value(-static_cast<double>(a.asInt()));
    // Negating a bool gives an int, so `-true` is -1.
    return Value(-a.asInt());
  }
  if (a.isFloat()) return Value(-a.asFloat());
  raise("bad operand type for unary -: '" + std::string(a.typeName()) + "'");
}

Value plus(const Value& a) {
  // Unary plus turns a bool into an int; any other number is returned unchanged.
  if (a.isBool()) return Value(a.asInt());
  if (a.isNumber()) return a;
  raise("bad operand type for unary +: '" + std::string(a.typeName()) + "'");
}

bool contains(const Value& container, const Value& item) {
  switch (container.kind()) {
    // An Undefined container holds nothing, so `x in missing` is false rather than an error.
    case Value::Kind::Undefined:
      return false;
    case Value::Kind::Str:
      // Substring tests need a string on the left; `1 in "abc"` raises with Python's message.
      if (!item.isString()) {
        raise("'in <string>' requires string as left operand, not " + std::string(item.typeName()));
      }
      return container.asString().find(item.asString()) != std::string::npos;
    case Value::Kind::List:
    case Value::Kind::Tuple:
      // A linear scan using equals, so list membership follows the template language's equality
      // rules and not identity.
      for (const auto& v : container.asList()) {
        if (equals(v, item)) return true;
      }
      return false;
    case Value::Kind::Dict:
      // Lists and dicts are refused as dict keys, as unhashable types are in Python; tuples and
      // scalars are looked up.
      if (item.isList() || item.isDict()) raise("unhashable type: '" + std::string(item.typeName()) + "'");
      return container.asDict().find(item) != nullptr;
    default:
      raise("argument of type '" + std::string(container.typeName()) + "' is not iterable");
  }
}

// ---- printf-style formatting

namespace {

// Holds one parsed `%` spec: the five flags, a width and precision where -1 means absent, and the
// conversion letter.
struct Conversion {
  bool left = false, plusSign = false, space = false, alt = false, zero = false;
  int width = -1;
  int precision = -1;
  char conv = 's';
};

void pad(std::string& out, std::string_view body, const Conversion& s, bool numeric) {
  // Width is counted in UTF-8 characters, not bytes, so a two-byte "é" uses one column.
  std::size_t len = utf8Length(body);
  std::size_t w = s.width < 0 ? 0 : static_cast<std::size_t>(s.width);
  if (len >= w) {
    out.append(body);
    return;
  }
  std::size_t fill = w - len;
  // Left alignment takes priority over zero fill, as `%-05d` pads with spaces on the right.
  if (s.left) {
    out.append(body);
    out.append(fill, ' ');
  } else if (s.zero && numeric) {
    // Zeros go after a leading sign: `%06d` of -42 gives "-00042". Strings and non-finite floats
    // pass numeric=false and always get spaces.
    std::size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out.append(body.substr(0, signLen));
    out.append(fill, '0');
    out.append(body.substr(signLen));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

std::string numberWithSign(std::string digits, bool negative, const Conversion& s) {
  // A minus sign always wins; otherwise `+` takes precedence over the space flag.
  if (negative) return "-" + digits;
  if (s.plusSign) return "+" + digits;
  if (s.space) return " " + digits;
  return digits;
}

double toNumberArg(const Value& v, char conv) {
  if (v.isNumber()) return v.toDouble();
  raise(std::string("%") + conv + " format: a real number is required, not " + std::string(v.typeName()));
}

void formatOne(std::string& out, const Conversion& s, const Value& v) {
  switch (s.conv) {
    case 's':
    case 'r':
    case 'a': {
      // `%r` and `%a` both use repr; `%s` uses str.
      std::string text = s.conv == 's' ? v.str() : v.repr();
      if (s.precision >= 0) {
        // Precision truncates by characters: `%.2s` of "héllo" keeps "hé", which is 3 bytes.
        auto chars = utf8Chars(text);
        if (chars.size() > static_cast<std::size_t>(s.precision)) {
          std::size_t bytes = 0;
          for (int i = 0; i < s.precision; ++i) bytes += chars[static_cast<std::size_t>(i)].size();
          text.resize(bytes);
        }
      }
      pad(out, text, s, false);
      return;
    }
    case 'd':
    case 'i':
    case 'u': {
      if (!v.isNumber()) {
        raise(std::string("%") + s.conv + " format: a real number is required, not " + std::string(v.typeName()));
      }
      // Floats are truncated toward zero, so `%d` of -3.7 gives "-3".
      std::int64_t i = v.isFloat() ? static_cast<std::int64_t>(std::trunc(v.asFloat())) : v.asInt();
      // The magnitude is taken as unsigned, so INT64_MIN is negated without overflow; the sign is
      // added back by numberWithSign.
      std::string digits = std::to_string(i < 0 ? -static_cast<unsigned long long>(i) : static_cast<unsigned long long>(i));
      // A precision sets the minimum digit count: `%.4d` of 7 gives "0007".
      if (s.precision > 0 && digits.size() < static_cast<std::size_t>(s.precision)) {
        digits.insert(0, static_cast<std::size_t>(s.precision) - digits.size(), '0');
      }
      pad(out, numberWithSign(digits, i < 0, s), s, true);
      return;
    }
    case 'x':
    case 'X':
    case 'o': {
      // Hex and octal accept only ints and bools; a float raises here, while %d would accept it.
      if (!(v.isInt() || v.isBool())) {
        raise(std::string("%") + s.conv + " format: an integer is required, not " + std::string(v.typeName()));
      }
      std::int64_t i = v.asInt();
      unsigned long long m = i < 0 ? -static_cast<unsigned long long>(i) : static_cast<unsigned long long>(i);
      char buf[32];
      // Formats the magnitude, so `%x` of -255 gives "-ff" with the sign in front, as in Python,
      // and not a two's-complement value.
      std::snprintf(buf, sizeof buf, s.conv == 'o' ? "%llo" : (s.conv == 'x' ? "%llx" : "%llX"), m);
      std::string digits = buf;
      // The `#` prefix goes after the sign: `%#x` of -255 gives "-0xff".
      if (s.alt) digits.insert(0, s.conv == 'o' ? "0o" : (s.conv == 'x' ? "0x" : "0X"));
      pad(out, numberWithSign(digits, i < 0, s), s, true);
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
      double d = toNumberArg(v, s.conv);
      // The magnitude is formatted with a default precision of 6, so the sign and the `+` and
      // space flags are applied in one place afterwards.
      std::string body = printfFloat(std::fabs(d), s.conv, s.precision < 0 ? 6 : s.precision, s.alt);
      if (std::isinf(d) || std::isnan(d)) body = std::isnan(d) ? "nan" : "inf";
      if ((s.conv == 'F' || s.conv == 'E' || s.conv == 'G') && (std::isinf(d) || std::isnan(d))) {
        // Subtracting 32 turns the ASCII letters of "inf" and "nan" into upper case for the
        // upper-case conversions.
        for (char& c : body) c = static_cast<char>(c - 32);
      }
      // signbit keeps negative zero's sign, so `%f` of -0.0 gives "-0.000000". NaN never gets a
      // minus sign, and infinities and NaN are space-padded.
      pad(out, numberWithSign(body, std::signbit(d) && !std::isnan(d), s), s, !std::isinf(d) && !std::isnan(d));
      return;
    }
    case 'c': {
      // A one-character string passes through unchanged; longer strings and bools fall to the
      // error below.
      if (v.isString() && utf8Length(v.asString()) == 1) {
        pad(out, v.asString(), s, false);
        return;
      }
      if (v.isInt()) {
        std::int64_t cp = v.asInt();
        // An int code point must lie in 0 to 0x10FFFF, and it is written as UTF-8.
        if (cp < 0 || cp > 0x10ffff) raise("%c arg not in range(0x110000)");
        std::string ch;
        appendUtf8(ch, static_cast<std::uint32_t>(cp));
        pad(out, ch, s, false);
        return;
      }
      raise("%c requires an int or a unicode character");
    }
    default:
      raise(std::string("unsupported format character '") + s.conv + "'");
  }
}

}  // namespace

std::string percentFormat(std::string_view fmt, const Value& args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  const List* positional = nullptr;
  List single;
  // Only a tuple gives several positional arguments. Any other value, including a dict or a list,
  // counts as the single argument, so `"%s" % [1, 2]` prints the list.
  if (args.isTuple()) {
    positional = &args.asList();
  } else {
    single.push_back(args);
    positional = &single;
  }
  std::size_t next = 0;
  bool usedMapping = false;
  // Each call uses the next positional argument and raises once they run out; `*` widths draw from
  // the same supply.
  auto take = [&]() -> const Value& {
    if (next >= positional->size()) raise("not enough arguments for format string");
    return (*positional)[next++];
  };
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A lone `%` at the end of the format raises; `%%` writes one percent sign.
    if (++i >= fmt.size()) raise("incomplete format");
    if (fmt[i] == '%') {
      out.push_back('%');
      continue;
    }
    const Value* mapped = nullptr;
    if (fmt[i] == '(') {
      // The key runs to the first `)`, so keys cannot contain parentheses. `%(name)s` needs a dict
      // argument and an existing key.
      std::size_t close = fmt.find(')', i);
      if (close == std::string_view::npos) raise("incomplete format key");
      if (!args.isDict()) raise("format requires a mapping");
      std::string_view key = fmt.substr(i + 1, close - i - 1);
      mapped = args.asDict().find(key);
      if (!mapped) raise("KeyError: '" + std::string(key) + "'");
      usedMapping = true;
      // Moves past the `)` so the flag loop starts on the character after the key.
      i = close + 1;
    }
    Conversion s;
    for (; i < fmt.size(); ++i) {
      char f = fmt[i];
      if (f == '-') {
        s.left = true;
      } else if (f == '+') {
        s.plusSign = true;
      } else if (f == ' ') {
        s.space = true;
      } else if (f == '#') {
        s.alt = true;
      } else if (f == '0') {
        s.zero = true;
      } else {
        break;
      }
    }
    if (i < fmt.size() && fmt[i] == '*') {
      const Value& w = take();
      if (!w.isInt()) raise("* wants int");
      s.width = static_cast<int>(w.asInt());
      // A negative `*` width means left alignment with its absolute value, as in C and Python.
      if (s.width < 0) {
        s.left = true;
        s.width = -s.width;
      }
      ++i;
    } else {
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // std::max turns the initial -1 into 0 before the first digit; widths over 10000 raise so
        // padding stays bounded.
        s.width = std::max(s.width, 0) * 10 + (fmt[i++] - '0');
        if (s.width > 10000) raise("width too big");
      }
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A `.` with no digits after it means precision 0, so `%.f` of 2.5 formats with no decimals.
      s.precision = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        s.precision = s.precision * 10 + (fmt[i++] - '0');
        if (s.precision > 400) raise("precision too big");
      }
    }
    while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'L')) ++i;
    // Length modifiers such as `l` are skipped; the format must still end with a conversion
    // letter.
    if (i >= fmt.size()) raise("incomplete format");
    s.conv = fmt[i];
    // A keyed spec formats its dict value; every other spec uses the next positional argument.
    formatOne(out, s, mapped ? *mapped : take());
  }
  // Leftover positional arguments raise, as `"%s" % (1, 2)` does. The check is skipped for dict
  // arguments or once any key was used.
  if (!usedMapping && !args.isDict() && next < positional->size()) {
    raise("not all arguments converted during string formatting");
  }
  return out;
}

}  // namespace kiln::jinja
