// The response writer, observed through a real server on a loopback port.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace kiln::testing {
namespace {

using http::Request;
using http::Response;

// Starts a loopback server with handler h, requests /x with the given method, and returns the
// parsed reply. The server is torn down before the function returns.
HttpResponse answer(http::Handler h, std::string_view method = "GET") {
  TestServer server(std::move(h));
  return httpRequest(server.port(), method, "/x");
}

// Header names are sent in canonical capitalisation. Setting X-A after x-a leaves a single X-A.
// Names with blanks, colons or non-ASCII bytes, and empty names, never reach the wire.
TEST(ResponseWriter, HeaderNamesAreCanonicalAndInvalidOnesDropped) {
  HttpResponse r = answer([](Response& w, Request&) {
    w.Header.set("x-request-id", "1");
    w.Header.set("CONTENT-TYPE", "text/plain");
    w.Header.set("x-a", "first");
    w.Header.set("X-A", "second");
    w.Header.set("Bad Name", "v");
    w.Header.set("colon:name", "v");
    w.Header.set("", "v");
    w.Header.set("caf\xc3\xa9", "v");
    w.Body = "hi";
  });
  EXPECT_EQ(r.status, 200);
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers) names.push_back(k);
  EXPECT_NE(std::find(names.begin(), names.end(), "X-Request-Id"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Content-Type"), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "X-A"), 1);
  for (const auto& n : names) {
    EXPECT_EQ(n.find(' '), std::string::npos) << n;
    EXPECT_FALSE(n.empty());
    EXPECT_NE(n, "colon:name");
    EXPECT_NE(n, "caf\xc3\xa9");
  }
  EXPECT_EQ(*r.header("Content-Type"), "text/plain");
}

// A CR or LF inside a value becomes a blank, and surrounding blanks and tabs are trimmed. For
// example, "one\r\ntwo" is sent as "one  two", with two blanks.
TEST(ResponseWriter, ValuesAreCleaned) {
  struct Case {
    std::string value, sent;
  } cases[] = {
      {"one\r\ntwo", "one  two"},
      {"a\nb", "a b"},
      {"  \t padded \t ", "padded"},
      {"\r\nlead", "lead"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string raw;
    {
      // The server lives only in this block, so it is shut down before the raw bytes are checked.
      TestServer server([&](Response& w, Request&) { w.Header.set("X-V", c.value); });
      raw = rawExchange(server.port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    }
    EXPECT_NE(raw.find("\r\nX-V: " + c.sent + "\r\n"), std::string::npos) << "value: " << c.value << "\n" << raw;
  }
}

// With no Content-Type set, a non-empty body is sniffed, with leading blanks skipped before HTML
// markers; JSON-looking text counts as plain text. An empty body gets no Content-Type at all. A
// type the handler set is kept even when the body looks like HTML.
TEST(ResponseWriter, SniffsTypeOnlyWhenUnsetAndBodyNonEmpty) {
  struct Case {
    std::string body;
    const char* type;  // nullptr: no Content-Type
  } cases[] = {
      {"<p>hello</p>", "text/html; charset=utf-8"},
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"{\"a\":1}", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {std::string("\x00\x01\x02", 3), "application/octet-stream"},
      {"%PDF-1.4", "application/pdf"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    HttpResponse r = answer([&](Response& w, Request&) { w.Body = c.body; });
    const std::string* type = r.header("Content-Type");
    if (c.type == nullptr) {
      EXPECT_EQ(type, nullptr) << "body: " << c.body;
    } else {
      ASSERT_NE(type, nullptr) << "body: " << c.body;
      EXPECT_EQ(*type, c.type) << "body: " << c.body;
    }
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(*r.header("Content-Length"), std::to_string(c.body.size()));
  }
  HttpResponse set = answer([](Response& w, Request&) {
    w.Header.set("Content-Type", "application/json");
    w.Body = "<p>x</p>";
  });
  EXPECT_EQ(*set.header("Content-Type"), "application/json");
}

// 101, 204 and 304 are sent with no body and no Content-Length. For HEAD, the body is dropped, but
// Content-Length and the sniffed type still describe what GET would send.
TEST(ResponseWriter, StatusesWithoutBody) {
  struct Case {
    std::string method;
    int status;
    bool contentLength;  // sent at all
  } cases[] = {
      {"GET", 101, false},
      {"GET", 204, false},
      {"GET", 304, false},
      {"HEAD", 200, true},
      {"HEAD", 404, true},
  };
  for (const auto& c : cases) {
    std::string raw;
    {
      TestServer server([&](Response& w, Request&) {
        w.Status = c.status;
        w.Body = "<p>dropped</p>";
      });
      raw = rawExchange(server.port(), c.method + " / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    }
    auto rs = parseResponses(raw, {true});
    ASSERT_EQ(rs.size(), 1u) << raw;
    EXPECT_EQ(rs[0].status, c.status);
    EXPECT_EQ(raw.find("dropped"), std::string::npos) << raw;
    const std::string* cl = rs[0].header("Content-Length");
    if (c.contentLength) {
      ASSERT_NE(cl, nullptr) << raw;
      EXPECT_EQ(*cl, "14");  // what GET would have
      EXPECT_EQ(*rs[0].header("Content-Type"), "text/html; charset=utf-8");
    } else {
      EXPECT_EQ(cl, nullptr) << raw;
    }
  }
}

// A 1xx status set by the handler goes out as an interim reply carrying the headers set so far. A
// final 200 with the body follows, and Link appears on both replies.
TEST(ResponseWriter, InterimStatusThenFinal200) {
  std::string raw;
  {
    TestServer server([](Response& w, Request&) {
      w.Status = 103;
      w.Header.set("Link", "</s.css>; rel=preload");
      w.Body = "body";
    });
    raw = rawExchange(server.port(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  }
  auto rs = parseResponses(raw);
  ASSERT_EQ(rs.size(), 2u) << raw;
  EXPECT_EQ(rs[0].status, 103);
  EXPECT_NE(rs[0].header("Link"), nullptr);
  EXPECT_EQ(rs[1].status, 200);
  EXPECT_EQ(rs[1].body, "body");
  EXPECT_NE(rs[1].header("Link"), nullptr);
}

// Codes outside 100-999 become a 500 whose plain body names the bad code. Valid codes pass
// through, but a 1xx such as 199 still ends in a final 200.
TEST(ResponseWriter, StatusesThatCannotBeSentGive500) {
  for (int status : {1, 99, 1000, 5000, -3}) {
    HttpResponse r = answer([&](Response& w, Request&) {
      w.Status = status;
      w.Body = "x";
    });
    EXPECT_EQ(r.status, 500) << status;
    EXPECT_EQ(r.body, "http: invalid status code " + std::to_string(status) + "\n");
  }
  for (int status : {100 + 99, 299, 999, 599}) {
    HttpResponse r = answer([&](Response& w, Request&) { w.Status = status; });
    EXPECT_EQ(r.status, status < 200 ? 200 : status);
  }
}

// A Content-Length or Transfer-Encoding set by the handler is replaced by the writer's own
// framing, 3 for "abc". A Date in the 29-character form ending in GMT is added.
TEST(ResponseWriter, DateAndFramingAreTheWritersOwn) {
  HttpResponse r = answer([](Response& w, Request&) {
    w.Header.set("Content-Length", "999");
    w.Header.set("Transfer-Encoding", "gzip");
    w.Body = "abc";
  });
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(*r.header("Content-Length"), "3");
  EXPECT_EQ(r.header("Transfer-Encoding"), nullptr);
  ASSERT_NE(r.header("Date"), nullptr);
  EXPECT_EQ(r.header("Date")->size(), 29u);
  EXPECT_EQ(r.header("Date")->substr(25), " GMT");
}

// notFound overrides the preset Content-Length with its own plain-text answer, marked nosniff.
TEST(ResponseWriter, ErrorReplyShape) {
  HttpResponse r = answer([](Response& w, Request&) {
    w.Header.set("Content-Length", "5");
    http::notFound(w);
  });
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(*r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(*r.header("X-Content-Type-Options"), "nosniff");
}

// An exception from the handler discards the headers it had set. It becomes a 500 whose body
// includes the exception's message.
TEST(ResponseWriter, HandlerExceptionGives500) {
  HttpResponse r = answer([](Response& w, Request&) {
    w.Header.set("X-Partial", "1");
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("X-Partial"), nullptr);
  EXPECT_NE(r.body.find("boom"), std::string::npos);
}

// Segments are sent in order, each as its text followed by length bytes from offset. A 200 KiB
// segment checks that large reads arrive in full. HEAD still reports the summed length, 8 + size +
// 7 + 3 + 8.
TEST(ResponseWriter, FileBodiesStreamFromTheDescriptor) {
  TempDir dir;
  std::string big(300 * 1024, '\0');
  // Letters cycle from a to z, so bytes 0-2 are "abc" and every offset maps to a known letter.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string path = dir.write("f.txt", big);
  for (std::uint64_t size : {std::uint64_t{10}, std::uint64_t{200 * 1024}}) {
    TestServer server([&](Response& w, Request&) {
      http::FileBody f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      f.segments.push_back({"--head--", 5, size});
      f.segments.push_back({"--mid--", 0, 3});
      // A zero-length segment contributes only its text.
      f.segments.push_back({"--tail--", 0, 0});
      w.File = std::move(f);
    });
    HttpResponse r = httpRequest(server.port(), "GET", "/");
    EXPECT_EQ(r.body, "--head--" + big.substr(5, size) + "--mid--abc--tail--") << size;
    EXPECT_EQ(*r.header("Content-Type"), "text/plain; charset=utf-8");
    HttpResponse h = httpRequest(server.port(), "HEAD", "/");
    EXPECT_EQ(*h.header("Content-Length"), std::to_string(8 + size + 7 + 3 + 8));
    EXPECT_TRUE(h.body.empty());
  }
}

}  // namespace
}  // namespace kiln::testing
