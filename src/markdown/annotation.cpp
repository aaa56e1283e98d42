#include "markdown/annotation.h"

#include <re2/re2.h>

namespace kiln::markdown {
namespace {

// Latin-1, so that every byte is one character: a byte that is not valid UTF-8 is matched by
// [^:] and \S like any other and never ends the match. In RE2 \s is [\t\n\f\r ] and negated
// classes match a newline.
const RE2& markdownAnnotation() {
  static const RE2 re(R"(<!--\s+(_[^:]+):(\S+)\s+-->)", [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return o;
  }());
  return re;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of a white-space character at the start of `s`, or 0.
std::size_t spaceAtFront(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (isAsciiSpace(b(0))) return 1;
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if ((b(0) & 0xE0) == 0xC0 && cont(1)) {
    char32_t c = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return isUnicodeSpace(c) ? 2 : 0;
  }
  if ((b(0) & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return isUnicodeSpace(c) ? 3 : 0;
  }
  return 0;
}

// Length of a white-space character at the end of `s`, or 0.
std::size_t spaceAtBack(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (spaceAtFront(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = spaceAtFront(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t n = spaceAtBack(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

Annotation parseAnnotation(std::string_view content) {
  const RE2& re = markdownAnnotation();
  re2::StringPiece input(content.data(), content.size());
  re2::StringPiece match[3];
  if (!re.Match(input, 0, input.size(), RE2::UNANCHORED, match, 3)) {
    return Annotation{"", "", std::string(content)};
  }
  Annotation a{std::string(match[1].data(), match[1].size()), std::string(match[2].data(), match[2].size()), {}};

  std::string rest(content);
  RE2::GlobalReplace(&rest, re, "");
  a.Body = std::string(trimSpace(rest));
  return a;
}

std::string resolveTemplateName(std::string_view name, std::string_view projectDir) {
  std::string path;
  path.reserve(projectDir.size() + name.size() + 8);
  path.append(projectDir).append("/").append(name).append(".jinja2");
  return path;
}

}  // namespace kiln::markdown
