/*
 * Decodes URL-encoded form text into ordered key/value pairs. decodeForm cuts the text at each
 * "&", drops empty pieces, refuses any piece holding ";", splits the rest at the first "=" and
 * runs unescape on both halves. A refused piece is skipped while decoding goes on, and only the
 * first error message is kept; quoted renders the bad escape inside that message.
 */
#include "http/form.h"

#include "util/strings.h"

namespace kiln::http {
namespace {

// Double-quoted the way the error text has always shown escapes: printable text as is,
// quotes and backslashes escaped, control bytes and broken UTF-8 as \xNN.
std::string quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0xc2 && c <= 0xdf && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xc0) == 0x80) {
      const unsigned cp = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3fu);
      if (cp >= 0xa0) {  // U+0080..U+009F are control characters
        out.append(s.substr(i, 2));
      } else {
        out += "\\u00";
        out += kHex[cp >> 4];
        out += kHex[cp & 15];
      }
      i += 2;
      continue;
    }
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      // Any other byte is written as \xNN, including 0x7f and the lead bytes of longer UTF-8
      // sequences.
      default:
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    ++i;
  }
  out += '"';
  return out;
}

// "+" is a blank and "%XX" a byte; a bad escape gives the error naming it.
bool unescape(std::string_view in, std::string& out, std::optional<std::string>& error) {
  // Clearing first lets decodeForm reuse the same key and value buffers for every piece.
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // A short tail counts as bad: "%4" at the end has no low digit, so the escape fails, and the
      // message shows only "%4" because substr stops at the end.
      const int hi = i + 1 < in.size() ? util::hexDigitValue(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? util::hexDigitValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        error = "invalid URL escape " + quoted(in.substr(i, 3));
        return false;
      }
      // Example: "%2F" gives hi 2 and lo 15, so byte 0x2f is appended and i skips both digits.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return true;
}

}  // namespace

FormDecode decodeForm(std::string_view text) {
  FormDecode result;
  auto fail = [&](std::string message) {
    if (!result.error) result.error = std::move(message);
  };
  std::string key, value;
  std::optional<std::string> escapeError;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    if (piece.find(';') != std::string_view::npos) {
      fail("invalid semicolon separator in query");
      continue;
    }
    const std::size_t eq = piece.find('=');
    const std::string_view rawKey = piece.substr(0, eq);
    // A piece without "=" is a key with an empty value; "a=b=c" gives key "a" and value "b=c".
    const std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (!unescape(rawKey, key, escapeError) || !unescape(rawValue, value, escapeError)) {
      fail(std::move(*escapeError));
      continue;
    }
    result.pairs.emplace_back(key, value);
  }
  return result;
}

}  // namespace kiln::http
