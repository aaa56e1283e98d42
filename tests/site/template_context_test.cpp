/*
 * Table-driven tests of buildRequestContext. Each case builds an http::Request from a RequestSpec
 * through makeRequest, builds the context with no extra data, and compares the `request` entry,
 * written as JSON, with an expected string. The expectations pin down how the form is made: for
 * POST, PUT and PATCH with an urlencoded Content-Type, the body pairs come first and query pairs
 * fill in names the body lacks, while any semicolon, bad escape or unparsable media type leaves
 * the form empty. Building the context consumes the request body and keeps the parsed form on the
 * request, so a later build sees the same form. For that reason every case makes a fresh request.
 */
#include <gtest/gtest.h>

#include <optional>

#include "site/template_page.h"
#include "values/json.h"

namespace kiln::site {
namespace {

// Defaults describe a plain GET of /page on localhost:8080; the designated initializers in the
// cases override only the fields they name.
struct RequestSpec {
  std::string method = "GET";
  std::string path = "/page";
  std::string rawQuery = {};
  std::string host = "localhost:8080";
  std::string scheme = "http";
  http::HeaderList headers = {};
  std::optional<std::string> body = {};
};

// Target is the path plus "?query" only when the query is non-empty, e.g. path "/page" with
// rawQuery "a=1" gives "/page?a=1".
http::Request makeRequest(const RequestSpec& s) {
  http::Request r;
  r.Method = s.method;
  r.Path = s.path;
  r.RawQuery = s.rawQuery;
  r.Target = s.path + (s.rawQuery.empty() ? "" : "?" + s.rawQuery);
  r.Host = s.host;
  r.Scheme = s.scheme;
  r.Headers = s.headers;
  // An absent optional means the request has no body at all, which differs from an empty body "".
  if (s.body) r.setBody(http::stringBody(*s.body));
  return r;
}

// On a write failure the error message comes back in angle brackets, so a broken value shows up as
// a readable mismatch instead of an exception.
std::string json(const values::HostValue& v) {
  auto text = values::writeJson(v);
  return text ? *text : "<" + text.error().message + ">";
}

// The `request` entry alone, as JSON, for compact expectations.
std::string requestJson(http::Request& r) {
  // A null extra-data pointer leaves only the built entries, base_url and request.
  values::HostMap ctx = buildRequestContext(r, nullptr);
  return json(ctx.at("request"));
}

// The exact media type that makes a POST, PUT or PATCH body count as form data.
const http::HeaderField kFormType{"Content-Type", "application/x-www-form-urlencoded"};

struct Case {
  const char* name;
  RequestSpec req;
  const char* want;  // the request map as JSON
};

TEST(BuildRequestContext, RequestMap) {
  // In these expectations the query keeps every value of a repeated name as a list, while the form
  // keeps only the first. A pair containing a semicolon is dropped from the query but empties the
  // form. Only upper-case POST, PUT and PATCH read the body. Headers are keyed in lower case.
  const Case cases[] = {
      {"repeated query names become lists",
       {.rawQuery = "a=1&a=2&b=3"},
       R"({"form":{"a":"1","b":"3"},"headers":{},"method":"GET","path":"/page","query":{"a":["1","2"],"b":"3"}})"},
      {"name without value",
       {.rawQuery = "x"},
       R"({"form":{"x":""},"headers":{},"method":"GET","path":"/page","query":{"x":""}})"},
      {"plus and escapes decoded",
       {.path = "/a b", .rawQuery = "q=a+b%26c&%C3%A9=1"},
       R"({"form":{"q":"a b\u0026c","é":"1"},"headers":{},"method":"GET","path":"/a b","query":{"q":"a b\u0026c","é":"1"}})"},
      {"semicolon: query keeps the good pairs, form is empty",
       {.rawQuery = "a=1;b=2&c=3"},
       R"({"form":{},"headers":{},"method":"GET","path":"/page","query":{"c":"3"}})"},
      {"only a semicolon pair",
       {.rawQuery = "a=1;b=2"},
       R"({"form":{},"headers":{},"method":"GET","path":"/page","query":{}})"},
      {"bad escape in the query",
       {.rawQuery = "a=%zz&b=2"},
       R"({"form":{},"headers":{},"method":"GET","path":"/page","query":{"b":"2"}})"},
      {"body first, then query",
       {.method = "POST", .rawQuery = "name=Bob&x=1", .headers = {kFormType}, .body = "name=Ann"},
       R"({"form":{"name":"Ann","x":"1"},"headers":{"content-type":"application/x-www-form-urlencoded"},"method":"POST","path":"/page","query":{"name":"Bob","x":"1"}})"},
      {"media type parameters and case ignored",
       {.method = "PUT", .headers = {{"Content-Type", "Application/X-WWW-Form-URLencoded ; charset=\"utf-8\";"}},
        .body = "a=1&a=2"},
       R"({"form":{"a":"1"},"headers":{"content-type":"Application/X-WWW-Form-URLencoded ; charset=\"utf-8\";"},"method":"PUT","path":"/page","query":{}})"},
      {"PATCH reads the body",
       {.method = "PATCH", .headers = {kFormType}, .body = "p=1"},
       R"({"form":{"p":"1"},"headers":{"content-type":"application/x-www-form-urlencoded"},"method":"PATCH","path":"/page","query":{}})"},
      {"DELETE does not read the body",
       {.method = "DELETE", .rawQuery = "q=1", .headers = {kFormType}, .body = "p=1"},
       R"({"form":{"q":"1"},"headers":{"content-type":"application/x-www-form-urlencoded"},"method":"DELETE","path":"/page","query":{"q":"1"}})"},
      {"lower-case post is not POST",
       {.method = "post", .headers = {kFormType}, .body = "p=1"},
       R"({"form":{},"headers":{"content-type":"application/x-www-form-urlencoded"},"method":"post","path":"/page","query":{}})"},
      {"multipart: only the query",
       {.method = "POST", .rawQuery = "q=1", .headers = {{"Content-Type", "multipart/form-data; boundary=xyz"}},
        .body = "--xyz\r\n"},
       R"({"form":{"q":"1"},"headers":{"content-type":"multipart/form-data; boundary=xyz"},"method":"POST","path":"/page","query":{"q":"1"}})"},
      {"no Content-Type counts as octet-stream",
       {.method = "POST", .rawQuery = "q=1", .body = "p=1"},
       R"({"form":{"q":"1"},"headers":{},"method":"POST","path":"/page","query":{"q":"1"}})"},
      {"bad escape in the body empties the form",
       {.method = "POST", .rawQuery = "q=1", .headers = {kFormType}, .body = "a=%zz&b=1"},
       R"({"form":{},"headers":{"content-type":"application/x-www-form-urlencoded"},"method":"POST","path":"/page","query":{"q":"1"}})"},
      {"semicolon in the body empties the form",
       {.method = "POST", .headers = {kFormType}, .body = "a=1;b=2"},
       R"({"form":{},"headers":{"content-type":"application/x-www-form-urlencoded"},"method":"POST","path":"/page","query":{}})"},
      {"Content-Type that does not parse empties the form",
       {.method = "POST", .rawQuery = "q=1", .headers = {{"Content-Type", "application/x-www-form-urlencoded; charset"}},
        .body = "p=1"},
       R"({"form":{},"headers":{"content-type":"application/x-www-form-urlencoded; charset"},"method":"POST","path":"/page","query":{"q":"1"}})"},
      {"empty Content-Type counts as missing",
       {.method = "POST", .rawQuery = "q=1", .headers = {{"Content-Type", ""}}, .body = "p=1"},
       R"({"form":{"q":"1"},"headers":{"content-type":""},"method":"POST","path":"/page","query":{"q":"1"}})"},
      {"media type without a type",
       {.method = "POST", .rawQuery = "q=1", .headers = {{"Content-Type", "; a=b"}}, .body = "p=1"},
       R"({"form":{},"headers":{"content-type":"; a=b"},"method":"POST","path":"/page","query":{"q":"1"}})"},
      {"headers lower-cased, first value wins",
       {.headers = {{"X-Request-Id", "one"}, {"User-Agent", "t/1"}, {"X-Request-Id", "two"}}},
       R"({"form":{},"headers":{"user-agent":"t/1","x-request-id":"one"},"method":"GET","path":"/page","query":{}})"},
  };
  // Each iteration builds its own request, because building the context consumes that request's
  // body.
  for (const Case& c : cases) {
    http::Request r = makeRequest(c.req);
    // The case name is streamed so a failure says which case broke.
    EXPECT_EQ(requestJson(r), c.want) << c.name;
  }
}

TEST(BuildRequestContext, BaseUrl) {
  struct BaseCase {
    std::string scheme, host, want;
  };
  const BaseCase cases[] = {
      {"http", "localhost:8080", "http://localhost:8080"},
      {"https", "example.com", "https://example.com"},
      {"http", "", "http://"},
  };
  for (const BaseCase& c : cases) {
    http::Request r = makeRequest({.host = c.host, .scheme = c.scheme});
    values::HostMap ctx = buildRequestContext(r, nullptr);
    EXPECT_EQ(json(ctx), R"({"base_url":")" + c.want +
                             R"(","request":{"form":{},"headers":{},"method":"GET","path":"/page","query":{}}})")
        << c.host;
  }
}

// Extra data replaces entries whole instead of merging into them: `request` becomes the number 5
// and loses its map, and new keys such as title and n are added beside them.
TEST(BuildRequestContext, ExtraDataReplacesWholeEntries) {
  http::Request r = makeRequest({.rawQuery = "a=1"});
  values::HostMap extra{{"base_url", "/site"}, {"request", 5}, {"title", "T"}, {"n", values::HostList{1, nullptr}}};
  values::HostMap ctx = buildRequestContext(r, &extra);
  EXPECT_EQ(json(ctx), R"({"base_url":"/site","n":[1,null],"request":5,"title":"T"})");
}

TEST(BuildRequestContext, FormComesFromTheQueryOnceTheBodyWasRead) {
  http::Request r = makeRequest({.method = "POST", .rawQuery = "q=1", .headers = {kFormType}, .body = "p=1"});
  // Reading the body beforehand leaves nothing to parse, so the form falls back to the query pairs
  // only.
  ASSERT_TRUE(r.readBody());
  EXPECT_EQ(json(buildRequestContext(r, nullptr).at("request").asMap().at("form")), R"({"q":"1"})");
}

TEST(BuildRequestContext, SecondBuildReusesTheParsedForm) {
  http::Request r = makeRequest({.method = "POST", .headers = {kFormType}, .body = "p=1"});
  // The first build consumes the body; the second still shows p=1, which proves the parsed form is
  // kept with the request and reused.
  std::string first = requestJson(r);
  EXPECT_TRUE(r.bodyConsumed());
  EXPECT_EQ(requestJson(r), first);
  EXPECT_NE(first.find(R"("form":{"p":"1"})"), std::string::npos) << first;
}

TEST(BuildRequestContext, BodyLimitIsTenMebibytes) {
  // The limit is 10 << 20 = 10485760 bytes. Each body is "a=" plus size - 2 letters, so its length
  // is exactly size. At the limit the form holds a and q (2 entries); one byte over, it is empty
  // even though the query still has q.
  const std::size_t limit = 10u << 20;
  struct SizeCase {
    std::size_t size;
    bool parsed;
  };
  for (SizeCase c : {SizeCase{limit, true}, SizeCase{limit + 1, false}}) {
    std::string body = "a=" + std::string(c.size - 2, 'x');
    http::Request r = makeRequest({.method = "POST", .rawQuery = "q=1", .headers = {kFormType}, .body = body});
    values::HostMap ctx = buildRequestContext(r, nullptr);
    const values::HostMap& form = ctx.at("request").asMap().at("form").asMap();
    EXPECT_EQ(form.size(), c.parsed ? 2u : 0u) << "body of " << c.size << " bytes";
  }
}

}  // namespace
}  // namespace kiln::site
