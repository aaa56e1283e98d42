#pragma once

// Python's str operations on UTF-8 text, for the built-in filters and methods: code points,
// case mapping (full Unicode mapping, so "ß" upper-cases to "SS"), character classes, split
// and strip. Bytes that are not valid UTF-8 pass through unchanged.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::jinja::text {

// Code points; an invalid byte b becomes U+DC00+b and encodes back to the same byte.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void appendCodePoint(std::string& out, char32_t c);

std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string swapCase(std::string_view s);
// str.capitalize: the first character upper-cased, the rest lower-cased.
std::string capitalize(std::string_view s);
// str.title: cased runs start upper-case, the rest lower-case.
std::string title(std::string_view s);

bool isSpace(char32_t c);
bool isAlpha(char32_t c);
bool isDecimal(char32_t c);
bool isDigit(char32_t c);
bool isNumeric(char32_t c);
bool isAlnum(char32_t c);
bool isUpper(char32_t c);
bool isLower(char32_t c);
// Has case at all (a letter that upper- or lower-cases).
bool isCased(char32_t c);

// str.islower / str.isupper: at least one cased character and none of the other case.
bool isLowerText(std::string_view s);
bool isUpperText(std::string_view s);

// Python's str.split() with no separator: runs of whitespace, at most `maxSplit` splits (-1: all).
std::vector<std::string> splitWhitespace(std::string_view s, long maxSplit = -1);
// str.rsplit() with no separator.
std::vector<std::string> rsplitWhitespace(std::string_view s, long maxSplit = -1);
std::vector<std::string> split(std::string_view s, std::string_view sep, long maxSplit = -1);
std::vector<std::string> rsplit(std::string_view s, std::string_view sep, long maxSplit = -1);

// strip/lstrip/rstrip: whitespace when `chars` is null, else any code point of `chars`.
std::string strip(std::string_view s, const std::string* chars, bool left, bool right);

// Pads to `width` code points with `fill` on the side(s) Python's ljust/rjust/center would.
std::string center(std::string_view s, std::size_t width, std::string_view fill = " ");
std::string ljust(std::string_view s, std::size_t width, std::string_view fill = " ");
std::string rjust(std::string_view s, std::size_t width, std::string_view fill = " ");

// Count of non-overlapping occurrences (Python's str.count; "" counts len+1).
std::size_t count(std::string_view s, std::string_view sub);
// str.replace with an optional count (-1: all).
std::string replace(std::string_view s, std::string_view from, std::string_view to, long maxCount = -1);

// Decimal digits of any script as ASCII digits, as Python's int() and float() read them.
std::string asciiDigits(std::string_view s);

// Byte offset of the code point with index `i` (clamped to the end).
std::size_t byteOffset(std::string_view s, std::size_t i);
// Code point index of a byte offset.
std::size_t charIndex(std::string_view s, std::size_t byte);

}  // namespace kiln::jinja::text

namespace kiln::jinja::text {

// Python's textwrap.wrap(text, width, expand_tabs=False, replace_whitespace=False,
// break_long_words, break_on_hyphens) for one line of text.
std::vector<std::string> wrap(std::string_view line, std::size_t width, bool breakLongWords, bool breakOnHyphens);

}  // namespace kiln::jinja::text
