/*
 * Helpers for request-targets and paths. parseTarget returns views into the caller's string, so a
 * Target must not outlive it. normalizePath and isNormalPath work on the still-escaped path, while
 * percentDecodePath and htmlEscape each transform text on their own.
 */
#include "http/url.h"

#include "util/path.h"
#include "util/strings.h"

namespace kiln::http {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Splits at the first "?", so "/a?b?c" gives path "/a" and query "b?c"; with no "?" the query
// stays empty.
void splitQuery(std::string_view pathAndQuery, Target& t) {
  std::size_t q = pathAndQuery.find('?');
  if (q == std::string_view::npos) {
    t.EscapedPath = pathAndQuery;
  } else {
    t.EscapedPath = pathAndQuery.substr(0, q);
    t.RawQuery = pathAndQuery.substr(q + 1);
  }
}

}  // namespace

std::optional<Target> parseTarget(std::string_view method, std::string_view target) {
  Target t;
  if (target.empty()) return std::nullopt;
  if (target.front() == '/') {
    splitQuery(target, t);
    return t;
  }
  // absolute-form: scheme "://" authority [path] ["?" query]
  std::size_t colon = target.find(':');
  // Absolute form needs a non-empty scheme that starts with a letter and is followed by "://".
  // "host:443" fails the "://" test and falls through to the CONNECT case.
  bool absolute = colon != std::string_view::npos && colon > 0 && isAlpha(target[0]) &&
                  target.substr(colon, 3) == "://";
  for (std::size_t i = 0; absolute && i < colon; ++i) absolute = isSchemeChar(target[i]);
  if (absolute) {
    t.Scheme.assign(target.substr(0, colon));
    // Lower-cases only ASCII letters, by adding 32.
    for (char& c : t.Scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    std::string_view rest = target.substr(colon + 3);
    std::size_t end = rest.find_first_of("/?");
    if (end == std::string_view::npos) end = rest.size();
    std::string_view authority = rest.substr(0, end);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    t.Host = authority;
    splitQuery(rest.substr(end), t);
    return t;
  }
  // Only CONNECT takes any other target whole as Host. For every other method, "*" included, there
  // is no target.
  if (method == "CONNECT") {
    t.Host = target;
    return t;
  }
  return std::nullopt;
}

bool isNormalPath(std::string_view path) {
  // Checks each segment after the leading "/": empty ones (from "//"), "." and ".." fail. "/" and
  // a single trailing slash, as in "/a/", pass because the loop stops once i reaches the end.
  if (path.empty() || path.front() != '/') return false;
  std::size_t i = 1;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

std::string normalizePath(std::string_view escapedPath) {
  if (escapedPath.empty()) return "/";
  std::string rooted;
  if (escapedPath.front() != '/') {
    rooted.reserve(escapedPath.size() + 1);
    rooted.push_back('/');
    rooted.append(escapedPath);
    escapedPath = rooted;
  }
  std::string clean = util::cleanPath(escapedPath);
  // The input's trailing slash is appended again, except when the cleaned path is "/", where it
  // would give "//".
  if (escapedPath.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

std::optional<std::string> percentDecodePath(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A "%" needs two more characters, so "%4" at the end or a lone "%" gives nothing.
    if (i + 2 >= escaped.size()) return std::nullopt;
    int hi = util::hexDigitValue(escaped[i + 1]);
    int lo = util::hexDigitValue(escaped[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Any byte can result, including NUL or "/" from "%2F"; the decoded value is not checked.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Both quote characters become numeric references, so the result can stand inside either
      // kind of quoted attribute.
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace kiln::http
