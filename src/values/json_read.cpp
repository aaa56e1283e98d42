/*
 * Parses one JSON text into a HostValue with a byte scanner. Reader keeps the read position, and
 * read() runs a three-step state machine (Value, Key, Have) over an explicit stack of open
 * containers. Scalars are handed to readString, readNumber and readLiteral, each of which returns
 * an empty optional on success or a Syntax error. A number too large for a double does not stop
 * the parse: it is kept in rangeError_ and returned only if the rest of the text is valid. In
 * strings, bytes that are not valid UTF-8 and unpaired surrogate escapes become U+FFFD.
 */
#include <charconv>
#include <optional>
#include <vector>

#include "values/json.h"
#include "util/utf8.h"

namespace kiln::values {

namespace {

// read() refuses to open a container once this many are already open, failing with "exceeded max
// depth".
constexpr std::size_t kMaxDepth = 10000;

// The offending byte inside single quotes, escaped when it does not print.
std::string quoteByte(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  // Printable ASCII is shown as itself; every other byte becomes two lowercase hex digits, for
  // example 0xFF gives '\xff'.
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  constexpr char hex[] = "0123456789abcdef";
  return std::string("'\\x") + hex[c >> 4] + hex[c & 0xF] + "'";
}

// Returns -1 for a non-hex byte, which readHex4 treats as an error.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Power of ten of the first significant digit of a syntactically valid, non-zero number literal;
// tells an underflow (which reads as zero) from an overflow when from_chars reports neither value.
long long leadingDecimalExponent(std::string_view lit) {
  // Worked examples: for "0.00123e-400" the integer part has one digit and the first non-zero
  // digit is at position 3, so the result is 1 - 1 - 3 - 400 = -403, an underflow. For "12e400"
  // the result is 2 - 1 - 0 + 400 = 401, an overflow.
  std::size_t i = lit[0] == '-' ? 1 : 0;
  long long intDigits = 0;
  long long firstNonZero = -1;  // position among all mantissa digits
  long long pos = 0;
  for (; i < lit.size() && isDigit(lit[i]); ++i, ++pos, ++intDigits) {
    if (firstNonZero < 0 && lit[i] != '0') firstNonZero = pos;
  }
  if (i < lit.size() && lit[i] == '.') {
    for (++i; i < lit.size() && isDigit(lit[i]); ++i, ++pos) {
      if (firstNonZero < 0 && lit[i] != '0') firstNonZero = pos;
    }
  }
  long long exp = 0;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool neg = false;
    // readNumber has already checked that a digit follows the 'e' and any sign, so this index is
    // within the text.
    if (lit[i] == '+' || lit[i] == '-') neg = lit[i++] == '-';
    for (; i < lit.size(); ++i) {
      // The exponent stops growing once it reaches about 1e9, so very long exponents cannot
      // overflow long long while the sign still decides the case.
      if (exp < 1'000'000'000) exp = exp * 10 + (lit[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // Not reached for a non-zero literal; it keeps the formula defined if every digit is zero.
  if (firstNonZero < 0) firstNonZero = 0;
  return intDigits - 1 - firstNonZero + exp;
}

// Wraps an error so that the helpers can return std::optional<Syntax>, which is empty on success.
struct Syntax {
  util::Error error;
};

class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  util::Result<HostValue> read();

 private:
  // An open container; for objects, the key whose value is being read.
  struct Frame {
    // The HostMap or HostList being filled; key holds the object key read in the Key step until
    // Have stores the value under it.
    HostValue value;
    std::string key;
  };

  bool atEnd() const { return i_ >= n_; }
  void skipSpace() {
    while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\t' || p_[i_] == '\n' || p_[i_] == '\r')) ++i_;
  }
  static Syntax endOfInput() { return Syntax{util::makeError("unexpected end of JSON input")}; }
  // Reads p_[i_], so it must only be called while i_ < n_.
  Syntax invalid(std::string_view context) const {
    return Syntax{util::makeError("invalid character " + quoteByte(p_[i_]) + " " + std::string(context))};
  }
  // Skips blanks and fails at the end of the text: every caller needs one more byte.
  std::optional<Syntax> needByte() {
    skipSpace();
    if (atEnd()) return endOfInput();
    return std::nullopt;
  }

  std::optional<Syntax> readString(std::string& out);
  std::optional<Syntax> readNumber(HostValue& out);
  std::optional<Syntax> readLiteral(std::string_view word, HostValue value, HostValue& out);

  const unsigned char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  // The first out-of-range number seen; read() returns it only after the whole text has parsed
  // without a syntax error.
  std::optional<util::Error> rangeError_;
};

// Expects p_[i_] to be the opening quote, and appends the decoded text to out. Runs of plain ASCII
// are copied in one go.
std::optional<Syntax> Reader::readString(std::string& out) {
  ++i_;  // opening quote
  while (true) {
    std::size_t start = i_;
    while (i_ < n_ && p_[i_] >= 0x20 && p_[i_] < 0x80 && p_[i_] != '"' && p_[i_] != '\\') ++i_;
    out.append(reinterpret_cast<const char*>(p_ + start), i_ - start);
    if (atEnd()) return endOfInput();
    unsigned char c = p_[i_];
    if (c == '"') {
      ++i_;
      return std::nullopt;
    }
    // JSON requires control bytes inside a string to be escaped.
    if (c < 0x20) return invalid("in string literal");
    if (c >= 0x80) {
      // A valid multi-byte sequence is copied whole. An invalid byte (length 0) becomes U+FFFD,
      // and scanning resumes at the next byte.
      std::size_t len = util::utf8SequenceLength(p_ + i_, n_ - i_);
      if (len == 0) {
        out.append(util::kReplacementUtf8);
        ++i_;
      } else {
        out.append(reinterpret_cast<const char*>(p_ + i_), len);
        i_ += len;
      }
      continue;
    }
    // Backslash.
    ++i_;
    if (atEnd()) return endOfInput();
    switch (p_[i_]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Leaves i_ on the last hex digit; the ++i_ at the end of the loop steps past it.
        auto readHex4 = [&](char32_t& cp) -> std::optional<Syntax> {
          cp = 0;
          for (int k = 0; k < 4; ++k) {
            ++i_;
            if (atEnd()) return endOfInput();
            int h = hexValue(p_[i_]);
            if (h < 0) return invalid("in \\u hexadecimal character escape");
            cp = cp * 16 + static_cast<char32_t>(h);
          }
          return std::nullopt;
        };
        char32_t cp;
        if (auto e = readHex4(cp)) return e;
        if (cp >= 0xD800 && cp < 0xE000) {
          // A high surrogate followed by an escaped low one is one character; anything else
          // leaves U+FFFD and the next escape is read on its own.
          char32_t lowCp = 0;
          bool paired = false;
          // The i_ + 2 < n_ test keeps the two lookahead reads inside the text.
          if (cp < 0xDC00 && i_ + 2 < n_ && p_[i_ + 1] == '\\' && p_[i_ + 2] == 'u') {
            std::size_t save = i_;
            i_ += 2;
            if (auto e = readHex4(lowCp)) return e;
            if (lowCp >= 0xDC00 && lowCp < 0xE000) {
              paired = true;
            } else {
              i_ = save;
            }
          }
          // Worked example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = paired ? 0x10000 + ((cp - 0xD800) << 10) + (lowCp - 0xDC00) : 0xFFFD;
        }
        util::appendUtf8(out, cp);
        break;
      }
      default:
        return invalid("in string escape code");
    }
    // Steps past the last byte of the escape.
    ++i_;
  }
}

// Expects p_[i_] to be '-' or a digit. A leading 0 ends the integer part, so in "01" the '1' is
// left for the caller, which rejects it as the byte after a value.
std::optional<Syntax> Reader::readNumber(HostValue& out) {
  const std::size_t start = i_;
  if (p_[i_] == '-') {
    ++i_;
    if (atEnd()) return endOfInput();
    if (!isDigit(p_[i_])) return invalid("in numeric literal");
  }
  if (p_[i_] == '0') {
    ++i_;
  } else {
    while (i_ < n_ && isDigit(p_[i_])) ++i_;
  }
  if (i_ < n_ && p_[i_] == '.') {
    ++i_;
    if (atEnd()) return endOfInput();
    if (!isDigit(p_[i_])) return invalid("after decimal point in numeric literal");
    while (i_ < n_ && isDigit(p_[i_])) ++i_;
  }
  if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
    ++i_;
    if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
    if (atEnd()) return endOfInput();
    if (!isDigit(p_[i_])) return invalid("in exponent of numeric literal");
    while (i_ < n_ && isDigit(p_[i_])) ++i_;
  }

  const char* first = reinterpret_cast<const char*>(p_ + start);
  const char* last = reinterpret_cast<const char*>(p_ + i_);
  double d = 0;
  // The span has already passed the JSON number grammar, so the only failure from_chars can report
  // here is out-of-range.
  auto res = std::from_chars(first, last, d);
  if (res.ec == std::errc::result_out_of_range) {
    std::string_view lit(first, static_cast<std::size_t>(last - first));
    // from_chars does not say which way the range was exceeded, so the magnitude of the literal
    // decides between underflow and overflow.
    if (leadingDecimalExponent(lit) < 0) {
      d = lit[0] == '-' ? -0.0 : 0.0;  // too small: the nearest double is zero
    } else {
      // Reported only when the whole text is otherwise well-formed.
      if (!rangeError_) rangeError_ = util::makeError("json: number " + std::string(lit) + " is out of range");
      d = 0;
    }
  }
  out = HostValue(d);
  return std::nullopt;
}

// The caller has already matched the first letter, so only the rest of the word is checked. For
// example, "nulx" fails with invalid character 'x' in literal null (expecting 'l').
std::optional<Syntax> Reader::readLiteral(std::string_view word, HostValue value, HostValue& out) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    ++i_;
    if (atEnd()) return endOfInput();
    if (p_[i_] != static_cast<unsigned char>(word[k])) {
      return invalid("in literal " + std::string(word) + " (expecting '" + word[k] + "')");
    }
  }
  // Steps past the last letter of the word.
  ++i_;
  out = std::move(value);
  return std::nullopt;
}

// Iterative: containers live on an explicit stack, so nesting costs heap, not C++ stack.
util::Result<HostValue> Reader::read() {
  // The stack holds the open containers, innermost last; value holds the most recently completed
  // value.
  std::vector<Frame> stack;
  HostValue value;

  // Value expects any JSON value, Key expects an object key with blanks already skipped, and Have
  // places a completed value into its parent or ends the parse.
  enum class Step { Value, Key, Have };
  Step step = Step::Value;

  auto fail = [](const Syntax& s) -> util::Result<HostValue> { return s.error; };

  while (true) {
    switch (step) {
      case Step::Value: {
        if (auto e = needByte()) return fail(*e);
        unsigned char c = p_[i_];
        if (c == '{' || c == '[') {
          // Depth is checked before the bracket is consumed, so the error byte position stays on
          // the bracket.
          if (stack.size() >= kMaxDepth) return util::makeError("exceeded max depth");
          ++i_;
          if (auto e = needByte()) return fail(*e);
          if (c == '{') {
            if (p_[i_] == '}') {
              ++i_;
              value = HostValue(HostMap{});
              step = Step::Have;
            } else {
              // needByte has just skipped blanks, which is what the Key step requires.
              stack.emplace_back().value = HostValue(HostMap{});
              step = Step::Key;
            }
          } else {
            if (p_[i_] == ']') {
              ++i_;
              value = HostValue(HostList{});
              step = Step::Have;
            } else {
              // The step stays Value, so the first element is read on the next pass.
              stack.emplace_back().value = HostValue(HostList{});
            }
          }
          continue;
        }
        std::optional<Syntax> err;
        if (c == '"') {
          std::string s;
          err = readString(s);
          value = HostValue(std::move(s));
        } else if (c == '-' || isDigit(c)) {
          err = readNumber(value);
        } else if (c == 't') {
          err = readLiteral("true", HostValue(true), value);
        } else if (c == 'f') {
          err = readLiteral("false", HostValue(false), value);
        } else if (c == 'n') {
          err = readLiteral("null", HostValue(), value);
        } else {
          return fail(invalid("looking for beginning of value"));
        }
        if (err) return fail(*err);
        step = Step::Have;
        continue;
      }

      case Step::Key: {
        // Blanks were skipped by the caller and a byte is there.
        if (p_[i_] != '"') return fail(invalid("looking for beginning of object key string"));
        std::string& key = stack.back().key;
        key.clear();
        if (auto e = readString(key)) return fail(*e);
        if (auto e = needByte()) return fail(*e);
        if (p_[i_] != ':') return fail(invalid("after object key"));
        ++i_;
        step = Step::Value;
        continue;
      }

      case Step::Have: {
        // With no open container the value is the whole document. Only blanks may follow it, and a
        // deferred range error is reported only after that check passes.
        if (stack.empty()) {
          skipSpace();
          if (!atEnd()) return fail(invalid("after top-level value"));
          if (rangeError_) return *rangeError_;
          return value;
        }
        Frame& top = stack.back();
        const bool isObject = top.value.isMap();
        if (isObject) {
          // With duplicate keys the last value wins. The key is moved out and then reset so that
          // the next Key step starts from an empty string.
          top.value.asMap().insert_or_assign(std::move(top.key), std::move(value));
          top.key = std::string();
        } else {
          top.value.asList().push_back(std::move(value));
        }
        if (auto e = needByte()) return fail(*e);
        unsigned char c = p_[i_];
        if (c == ',') {
          ++i_;
          if (isObject) {
            // Skips blanks for the Key step. A trailing comma, as in {"a":1,}, then fails on '}'
            // looking for beginning of object key string, while [1,] fails in the Value step.
            if (auto e = needByte()) return fail(*e);
            step = Step::Key;
          } else {
            step = Step::Value;
          }
          continue;
        }
        if (c == (isObject ? '}' : ']')) {
          ++i_;
          value = std::move(top.value);
          stack.pop_back();
          // The closed container becomes the current value, and the next pass stores it in its
          // parent.
          continue;  // still Have: the closed container is the value
        }
        return fail(invalid(isObject ? "after object key:value pair" : "after array element"));
      }
    }
  }
}

}  // namespace

// Each call uses a fresh Reader, so no state carries over between parses.
util::Result<HostValue> parseJson(std::string_view text) { return Reader(text).read(); }

}  // namespace kiln::values
