#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiln::http {

// The parts of a request-target. Origin form ("/p?q") fills EscapedPath and RawQuery; absolute
// form ("http://host/p?q") fills Scheme and Host as well; authority form ("host:443", CONNECT)
// fills Host only.
struct Target {
  std::string_view EscapedPath;  // as sent, still percent-escaped; may be empty
  std::string_view RawQuery;     // after the first "?"
  std::string_view Host;         // host of an absolute or authority target, empty otherwise
  std::string Scheme;            // lower case; empty unless absolute
};

// Splits a request-target; nothing when it has none of the forms above. "*" is not a target here.
std::optional<Target> parseTarget(std::string_view method, std::string_view target);

// The escaped path with a leading "/" added, "." and ".." segments resolved (never above the root),
// runs of "/" collapsed and a trailing "/" kept.
std::string normalizePath(std::string_view escapedPath);

// True when normalizePath would give the path back unchanged.
bool isNormalPath(std::string_view path);

// Resolves %XX escapes; nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecodePath(std::string_view escaped);

// & < > " ' as entities.
std::string htmlEscape(std::string_view text);

}  // namespace kiln::http
