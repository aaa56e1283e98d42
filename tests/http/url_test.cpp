/*
 * Table tests for four URL helpers: path normalisation, percent-decoding of paths, request-target
 * parsing and HTML escaping. normalizePath and isNormalPath are checked against one table, on the
 * rule that a path is normal exactly when normalising leaves it unchanged. Decoding and target
 * parsing report bad input as an empty optional, and the tests compare every field of the parsed
 * target.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace kiln::http {
namespace {

TEST(NormalizePath, Cases) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"a/b", "/a/b"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"//b", "/b"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../../b", "/b"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/b/../../..", "/"},
      {"/%2e%2e/x", "/%2e%2e/x"},
      {"/a%2f..%2fb", "/a%2f..%2fb"},
      {"/.well-known/x", "/.well-known/x"},
      {"/a/..b/c", "/a/..b/c"},
  };
  // Percent-encoded dots and slashes such as "%2e%2e" and "%2f" come out unchanged. Only literal
  // "." and ".." segments are folded, and ".." never climbs above the root.
  for (const auto& c : cases) {
    EXPECT_EQ(normalizePath(c.in), c.out) << "path: " << c.in;
    // "/a/b/" is already normal and must report true. "//b" normalises to "/b" and must report
    // false.
    EXPECT_EQ(isNormalPath(c.in), c.in == c.out) << "path: " << c.in;
  }
}

TEST(PercentDecodePath, Cases) {
  struct Case {
    std::string_view in;
    // nullopt marks a malformed escape: a bad hex digit ("%zz", "%4g") or an escape cut off by the
    // end ("%4", "%").
    std::optional<std::string> out;
  } cases[] = {
      {"/a%20b.lua", "/a b.lua"},
      {"/%2e%2e/secret", "/../secret"},
      {"/a%2Fb", "/a/b"},
      {"/a+b", "/a+b"},
      {"/%00", std::string("/\0", 2)},
      {"/%ff%FE", "/\xff\xfe"},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
      {"/%", std::nullopt},
      {"/%4g", std::nullopt},
      {"", ""},
  };
  // Decoding does not normalise afterwards. "/%2e%2e/secret" comes back as "/../secret", and "%00"
  // yields a real NUL byte.
  for (const auto& c : cases) EXPECT_EQ(percentDecodePath(c.in), c.out) << "path: " << c.in;
}

TEST(ParseTarget, Forms) {
  struct Case {
    std::string_view method, target;
    bool ok;
    // An empty string stands for a part the target does not have. An origin-form target such as
    // "/a/b" has no host and no scheme.
    std::string_view path, query, host, scheme;
  } cases[] = {
      {"GET", "/a/b?x=1&y", true, "/a/b", "x=1&y", "", ""},
      {"GET", "/a?", true, "/a", "", "", ""},
      {"GET", "/a?b?c", true, "/a", "b?c", "", ""},
      {"GET", "http://example.com/p?q=1", true, "/p", "q=1", "example.com", "http"},
      {"GET", "HTTPS://example.com:8443", true, "", "", "example.com:8443", "https"},
      {"GET", "http://user@example.com/p", true, "/p", "", "example.com", "http"},
      {"GET", "http://h?x", true, "", "x", "h", "http"},
      {"CONNECT", "example.com:443", true, "", "", "example.com:443", ""},
      {"GET", "example.com:443", false, "", "", "", ""},
      {"GET", "a/b", false, "", "", "", ""},
      {"GET", "mailto:x", false, "", "", "", ""},
      {"GET", "", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    // The method is passed in because CONNECT accepts the bare authority "example.com:443", while
    // GET rejects the same target.
    auto t = parseTarget(c.method, c.target);
    ASSERT_EQ(t.has_value(), c.ok) << c.method << " " << c.target;
    // Rejected targets have no fields to compare, so the loop moves to the next case.
    if (!t) continue;
    EXPECT_EQ(t->EscapedPath, c.path) << c.target;
    EXPECT_EQ(t->RawQuery, c.query) << c.target;
    EXPECT_EQ(t->Host, c.host) << c.target;
    EXPECT_EQ(t->Scheme, c.scheme) << c.target;
  }
}

TEST(HtmlEscape, EscapesMarkupCharacters) {
  // '<', '>' and '&' become named entities. Double and single quotes become the numeric references
  // &#34; and &#39;.
  EXPECT_EQ(htmlEscape(R"(/a?x=<b>&y="1"'z)"), "/a?x=&lt;b&gt;&amp;y=&#34;1&#34;&#39;z");
}

}  // namespace
}  // namespace kiln::http
