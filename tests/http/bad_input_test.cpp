// Hostile and broken input through a real server: every case ends in a refusal or a close,
// never a crash or a hang, and the server keeps answering afterwards.
#include <gtest/gtest.h>

#include "support/test_server.h"

namespace kiln::testing {
namespace {

using http::Request;
using http::Response;

// Concatenates n copies of s, with the buffer reserved once.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Each case uses its own connection: the bytes are sent, the sending side is shut, everything the
// server writes is read, and the status of the last response is compared. A new request to /alive
// after each case checks that the server still answers.
TEST(BadInput, EndsInARefusalOrACloseAndTheServerLivesOn) {
  struct Case {
    std::string name, bytes;
    // Bad body framing such as a chunk error still expects 200, because the handler catches the
    // body error and writes a normal answer.
    int status;  // the last response's status; 0: closed without any
  } cases[] = {
      {"empty line only", "\r\n\r\n", 400},
      {"binary garbage", std::string("\x00\x01\x02\xff\xfe\r\n\r\n", 8), 400},
      {"NUL in request line", std::string("GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n", 31), 400},
      {"NUL in header name", std::string("GET / HTTP/1.1\r\nHost: h\r\nX\0: v\r\n\r\n", 33), 400},
      {"control byte in target", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"lower-case version", "GET / http/1.1\r\nHost: h\r\n\r\n", 400},
      {"missing target", "GET  HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"negative length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"huge length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 200},
      {"chunk size overflow", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n", 200},
      {"chunked and length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"cut in the request line", "GET /abc", 0},
      {"cut in the headers", "GET / HTTP/1.1\r\nHost: h\r\nX-A: b", 0},
      {"cut in the body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", 200},
      {"target of 2 MiB", "GET /" + std::string(2 << 20, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 431},
      {"many pipelined requests", repeat("GET /p HTTP/1.1\r\nHost: h\r\n\r\n", 500), 200},
      {"host with spaces", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 200},
      {"escaped NUL", "GET /%00 HTTP/1.1\r\nHost: h\r\n\r\n", 200},
      {"dot segments of every kind", "GET /a/%2e%2e/./%2E/..%2f..%5c/b HTTP/1.1\r\nHost: h\r\n\r\n", 301},
  };
  // The handler reads the body, so that body errors reach it too.
  TestServer server([](Response& w, Request& r) {
    auto b = r.readBody();
    w.Body = b ? "read " + std::to_string(b->size()) : "body error: " + b.error().message;
  });
  for (const auto& c : cases) {
    HttpConnection conn(server.port());
    conn.send(c.bytes);
    conn.finishSending();
    // Reads until the server closes, so a server that kept the connection open would make this
    // case hang.
    std::string raw = conn.readToEnd();
    int last = 0;
    try {
      auto rs = parseResponses(raw);
      if (!rs.empty()) last = rs.back().status;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": unparsable answer: " << e.what() << "\n" << raw.substr(0, 300);
    }
    EXPECT_EQ(last, c.status) << c.name << "\n" << raw.substr(0, 300);
    EXPECT_EQ(httpRequest(server.port(), "GET", "/alive").status, 200) << "after " << c.name;
  }
}

// The first chunk is valid and the next size line is not. The handler must see the error, and the
// server must send Connection: close and then close the connection.
TEST(BadInput, BodyErrorsReachTheHandlerAndCloseTheConnection) {
  TestServer server([](Response& w, Request& r) {
    auto b = r.readBody();
    w.Body = b ? "read " + *b : "body error";
  });
  HttpConnection conn(server.port());
  conn.send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n");
  HttpResponse r = conn.readResponse();
  EXPECT_EQ(r.body, "body error");
  EXPECT_EQ(*r.header("Connection"), "close");
  EXPECT_TRUE(conn.closedByPeer());
}

}  // namespace
}  // namespace kiln::testing
