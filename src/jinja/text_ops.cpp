/*
 * Python's str operations on UTF-8, done by decoding to UTF-32 code points, working on those, and
 * encoding back. Each byte that does not decode becomes U+DC00 plus its value and is written back
 * as the same byte. The case maps pass these through unchanged, and every character class rejects
 * them. ASCII is handled inline. Other code points go through ICU: character properties, plus case
 * mapping one code point at a time. Lower-casing capital sigma depends on its neighbours, so every
 * lowering path calls `mapLowerIn` with the whole string and an index. `split`, `rsplit`, `count`
 * and non-empty `replace` work on bytes directly.
 */
#include "jinja/text_ops.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "util/utf8.h"

namespace kiln::jinja::text {

namespace {

// Base of the low-surrogate range U+DC00–U+DCFF that holds undecodable bytes. A byte b maps to
// kRawByte + b.
constexpr char32_t kRawByte = 0xDC00;

bool isRaw(char32_t c) { return c >= kRawByte && c <= kRawByte + 0xFF; }

// Guards the byte-wise fast paths in `upper` and `lower`.
bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full case mapping of one code point through ICU (1:n, e.g. "ß" -> "SS").
template <class Fn>
void mapOne(std::u32string& out, char32_t c, Fn icuMap) {
  // Raw bytes are kept as they are and never reach ICU.
  if (c >= kRawByte && c <= kRawByte + 0xFF) {
    out.push_back(c);
    return;
  }
  // One code point takes at most two UTF-16 units, which is a surrogate pair.
  UChar src[2];
  int32_t srcLen = 0;
  U16_APPEND_UNSAFE(src, srcLen, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = icuMap(dst, 8, src, srcLen, "", &err);
  // On any ICU error, or if the mapping needs more than 8 UTF-16 units, the code point is kept
  // unmapped.
  if (U_FAILURE(err) || n > 8) {
    out.push_back(c);
    return;
  }
  // Turns the UTF-16 result back into code points, so one input can append several; "ß" appends
  // 'S', 'S'.
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT_UNSAFE(dst, i, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

// Inside ASCII, 'a'–'z' shift down by 32 and everything else is unchanged.
void mapUpper(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
    return;
  }
  mapOne(out, c, u_strToUpper);
}

void mapLower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  mapOne(out, c, u_strToLower);
}

// Raw bytes and values past U+10FFFF are excluded before ICU is asked.
bool caseIgnorable(char32_t c) {
  return !isRaw(c) && c < 0x110000 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

bool casedAt(char32_t c);

// Capital sigma lower-cases to the final form at the end of a word, as Python's lower() does.
void mapLowerIn(std::u32string& out, const std::u32string& in, std::size_t i) {
  // Any code point other than capital sigma is lowered without context.
  if (in[i] != 0x3A3) {
    mapLower(out, in[i]);
    return;
  }
  // Steps back over case-ignorable code points, such as apostrophes. `after` is true if a cased
  // letter comes before them.
  std::size_t j = i;
  while (j > 0 && caseIgnorable(in[j - 1])) --j;
  bool after = j > 0 && casedAt(in[j - 1]);
  // Steps forward the same way. `before` is true if a cased letter comes after.
  std::size_t k = i + 1;
  while (k < in.size() && caseIgnorable(in[k])) ++k;
  bool before = k < in.size() && casedAt(in[k]);
  // Gives the final form only when a cased letter precedes and none follows. In "ΟΔΟΣ" the last Σ
  // becomes ς; in "ΣΑ" it becomes σ.
  out.push_back(after && !before ? 0x3C2 : 0x3C3);
}

// For ASCII, title case equals upper case. Otherwise ICU title-cases a one-code-point string,
// which can differ from upper case for digraph letters.
void mapTitle(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    mapUpper(out, c);
    return;
  }
  mapOne(out, c, [](UChar* d, int32_t cap, const UChar* s, int32_t n, const char* loc, UErrorCode* e) {
    return u_strToTitle(d, cap, s, n, nullptr, loc, e);
  });
}

}  // namespace

// A result of 0 from `utf8SequenceLength` marks a byte that does not start a valid sequence; that
// byte becomes kRawByte + byte and decoding resumes at the next byte. The lead byte keeps 5, 4 or
// 3 bits for 2-, 3- or 4-byte sequences, and each continuation byte adds 6. For example, C3 A9
// gives 3, then (3<<6)|0x29 = U+00E9.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = util::utf8SequenceLength(p + i, s.size() - i);
    if (n == 0) {
      out.push_back(kRawByte + p[i]);
      ++i;
      continue;
    }
    char32_t c = n == 1 ? p[i] : n == 2 ? (p[i] & 0x1F) : n == 3 ? (p[i] & 0x0F) : (p[i] & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// A raw code point goes back to its single original byte; anything else is UTF-8 encoded.
void appendCodePoint(std::string& out, char32_t c) {
  if (isRaw(c)) {
    out.push_back(static_cast<char>(c - kRawByte));
  } else {
    util::appendUtf8(out, c);
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) appendCodePoint(out, c);
  return out;
}

// The ASCII path keeps the byte length. The Unicode path may lengthen the text, since "ß" becomes
// "SS".
std::string upper(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  std::u32string out;
  for (char32_t c : decode(s)) mapUpper(out, c);
  return encode(out);
}

// The Unicode path decodes the whole input first so that `mapLowerIn` can see the neighbours of a
// sigma.
std::string lower(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  std::u32string in = decode(s);
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) mapLowerIn(out, in, i);
  return encode(out);
}

// Only code points ICU calls upper or lower change. Title-case letters, digits and raw bytes are
// copied.
std::string swapCase(std::string_view s) {
  std::u32string in = decode(s);
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (isUpper(in[i])) {
      mapLowerIn(out, in, i);
    } else if (isLower(in[i])) {
      mapUpper(out, in[i]);
    } else {
      out.push_back(in[i]);
    }
  }
  return encode(out);
}

// The first code point gets its title-case form, not its upper-case form. The rest are lowered,
// with the sigma rule. Empty input gives "".
std::string capitalize(std::string_view s) {
  std::u32string in = decode(s);
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i == 0) {
      mapTitle(out, in[i]);
    } else {
      mapLowerIn(out, in, i);
    }
  }
  return encode(out);
}

// `previousCased` describes the previous input code point. In "they're" the apostrophe is not
// cased, so the 'r' after it is title-cased, giving "They'Re", as in Python.
std::string title(std::string_view s) {
  std::u32string in = decode(s);
  std::u32string out;
  bool previousCased = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (previousCased) {
      mapLowerIn(out, in, i);
    } else {
      mapTitle(out, in[i]);
    }
    previousCased = isCased(in[i]);
  }
  return encode(out);
}

// In ASCII, 0x1C–0x1F count as whitespace along with tab through carriage return, as in Python.
// U+0085 and U+00A0 are added explicitly beside ICU's White_Space check.
bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (isRaw(c)) return false;
  return c == 0x85 || c == 0xA0 || u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isAlpha(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return !isRaw(c) && u_isalpha(static_cast<UChar32>(c));
}

bool isDecimal(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return !isRaw(c) && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// Widens decimal digits to ICU numeric type Digit, such as superscript digits.
bool isDigit(char32_t c) {
  if (isDecimal(c)) return true;
  if (c < 0x80 || isRaw(c)) return false;
  int t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return t == U_NT_DIGIT || t == U_NT_DECIMAL;
}

// Any ICU numeric type passes, including fractions and Roman numerals.
bool isNumeric(char32_t c) {
  if (isDigit(c)) return true;
  if (c < 0x80 || isRaw(c)) return false;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isAlnum(char32_t c) { return isAlpha(c) || isNumeric(c); }

bool isUpper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return !isRaw(c) && u_isUUppercase(static_cast<UChar32>(c));
}

bool isLower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return !isRaw(c) && u_isULowercase(static_cast<UChar32>(c));
}

namespace {
// Forwards to `isCased`, which is defined after the sigma code that needs it.
bool casedAt(char32_t c) { return isCased(c); }
}  // namespace

bool isCased(char32_t c) {
  if (c < 0x80) return isUpper(c) || isLower(c);
  return !isRaw(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
}

// A title-case letter also makes the result false. An empty or caseless string gives false because
// no lower-case letter sets `cased`.
bool isLowerText(std::string_view s) {
  bool cased = false;
  for (char32_t c : decode(s)) {
    if (isUpper(c) || u_istitle(static_cast<UChar32>(c))) return false;
    if (isLower(c)) cased = true;
  }
  return cased;
}

bool isUpperText(std::string_view s) {
  bool cased = false;
  for (char32_t c : decode(s)) {
    if (isLower(c) || u_istitle(static_cast<UChar32>(c))) return false;
    if (isUpper(c)) cased = true;
  }
  return cased;
}

// Leading whitespace is skipped. Once `maxSplit` pieces have been taken, the rest from the current
// non-space code point becomes one last piece, trailing whitespace included. For example, "a b  c
// " with maxSplit 1 gives ["a", "b  c "]. A blank string gives an empty vector.
std::vector<std::string> splitWhitespace(std::string_view s, long maxSplit) {
  std::u32string in = decode(s);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < in.size() && isSpace(in[i])) ++i;
    if (i == in.size()) break;
    if (maxSplit >= 0 && static_cast<long>(out.size()) == maxSplit) {
      out.push_back(encode(std::u32string_view(in).substr(i)));
      break;
    }
    std::size_t start = i;
    while (i < in.size() && !isSpace(in[i])) ++i;
    out.push_back(encode(std::u32string_view(in).substr(start, i - start)));
  }
  return out;
}

// Mirrors `splitWhitespace` from the right; pieces are collected back to front and then reversed.
std::vector<std::string> rsplitWhitespace(std::string_view s, long maxSplit) {
  std::u32string in = decode(s);
  std::vector<std::string> out;
  std::size_t i = in.size();
  while (true) {
    while (i > 0 && isSpace(in[i - 1])) --i;
    if (i == 0) break;
    if (maxSplit >= 0 && static_cast<long>(out.size()) == maxSplit) {
      out.push_back(encode(std::u32string_view(in).substr(0, i)));
      break;
    }
    std::size_t end = i;
    while (i > 0 && !isSpace(in[i - 1])) --i;
    out.push_back(encode(std::u32string_view(in).substr(i, end - i)));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Always yields at least one piece. For example, "a,b,,c" split on "," gives ["a","b","","c"], and
// with maxSplit 1 gives ["a","b,,c"].
std::vector<std::string> split(std::string_view s, std::string_view sep, long maxSplit) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (maxSplit < 0 || static_cast<long>(out.size()) < maxSplit) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> rsplit(std::string_view s, std::string_view sep, long maxSplit) {
  std::vector<std::string> out;
  std::size_t end = s.size();
  while (maxSplit < 0 || static_cast<long>(out.size()) < maxSplit) {
    // Stops before `end - sep.size()` could wrap below zero. Searching from that point keeps each
    // match ending at or before `end`, so matches never overlap.
    if (end < sep.size()) break;
    std::size_t at = s.rfind(sep, end - sep.size());
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(at + sep.size(), end - at - sep.size()));
    end = at;
  }
  out.emplace_back(s.substr(0, end));
  std::reverse(out.begin(), out.end());
  return out;
}

// A non-null `chars` is a set of code points, so an empty set strips nothing. With both flags
// false, the input comes back unchanged.
std::string strip(std::string_view s, const std::string* chars, bool left, bool right) {
  std::u32string in = decode(s);
  std::u32string set = chars ? decode(*chars) : std::u32string();
  auto strippable = [&](char32_t c) { return chars ? set.find(c) != std::u32string::npos : isSpace(c); };
  std::size_t b = 0, e = in.size();
  if (left) {
    while (b < e && strippable(in[b])) ++b;
  }
  if (right) {
    while (e > b && strippable(in[e - 1])) --e;
  }
  return encode(std::u32string_view(in).substr(b, e - b));
}

namespace {

std::string repeatFill(std::string_view fill, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(fill);
  return out;
}

}  // namespace

std::string center(std::string_view s, std::size_t width, std::string_view fill) {
  // Width and length are counted in code points, not bytes.
  std::size_t len = decode(s).size();
  if (width <= len) return std::string(s);
  std::size_t marg = width - len;
  // Follows CPython: the extra fill goes on the left only when both the margin and the width are
  // odd. For example, "ab" at width 5 has margin 3 and 3&5&1 = 1, so two left and one right; "a"
  // at width 4 gives one left and two right.
  std::size_t left = marg / 2 + (marg & width & 1);
  return repeatFill(fill, left) + std::string(s) + repeatFill(fill, marg - left);
}

std::string ljust(std::string_view s, std::size_t width, std::string_view fill) {
  std::size_t len = decode(s).size();
  if (width <= len) return std::string(s);
  return std::string(s) + repeatFill(fill, width - len);
}

std::string rjust(std::string_view s, std::size_t width, std::string_view fill) {
  std::size_t len = decode(s).size();
  if (width <= len) return std::string(s);
  return repeatFill(fill, width - len) + std::string(s);
}

// The empty pattern counts positions between code points. Otherwise the byte search is
// non-overlapping, so "aaaa" contains "aa" twice.
std::size_t count(std::string_view s, std::string_view sub) {
  if (sub.empty()) return decode(s).size() + 1;
  std::size_t n = 0;
  for (std::size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size())) ++n;
  return n;
}

std::string replace(std::string_view s, std::string_view from, std::string_view to, long maxCount) {
  std::string out;
  if (from.empty()) {
    // Python inserts `to` before every code point and at the end.
    auto chars = decode(s);
    long done = 0;
    for (char32_t c : chars) {
      // Each insertion of `to` counts against `maxCount`. For example, "ab" with from "", to "-"
      // and maxCount 2 gives "-a-b".
      if (maxCount < 0 || done < maxCount) {
        out.append(to);
        ++done;
      }
      appendCodePoint(out, c);
    }
    if (maxCount < 0 || done < maxCount) out.append(to);
    return out;
  }
  std::size_t start = 0;
  long done = 0;
  // A `maxCount` of 0 returns `s` unchanged.
  while (maxCount < 0 || done < maxCount) {
    std::size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start)).append(to);
    start = at + from.size();
    ++done;
  }
  out.append(s.substr(start));
  return out;
}

// Non-ASCII decimal digits become their ASCII value via ICU, so Arabic-Indic three becomes '3'.
// Everything else, raw bytes included, is copied through.
std::string asciiDigits(std::string_view s) {
  std::string out;
  for (char32_t c : decode(s)) {
    if (c >= 0x80 && isDecimal(c)) {
      out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
    } else {
      appendCodePoint(out, c);
    }
  }
  return out;
}

// Steps by the length a lead byte announces, without checking its continuation bytes. A byte that
// is not a lead byte counts as one, and the position is clamped at the end. For example, in
// "héllo" the offset of index 2 is byte 3.
std::size_t byteOffset(std::string_view s, std::size_t i) {
  std::size_t b = 0;
  for (std::size_t k = 0; k < i && b < s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[b]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    b = std::min(s.size(), b + n);
  }
  return b;
}

// Counts the code points in the first `byte` bytes. For valid UTF-8 and an index within the
// string, `charIndex(s, byteOffset(s, i))` equals i.
std::size_t charIndex(std::string_view s, std::size_t byte) { return decode(s.substr(0, byte)).size(); }

}  // namespace kiln::jinja::text
