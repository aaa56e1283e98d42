// Connections, request parsing and the layer's own answers, through a real loopback server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <optional>

#include "http/server.h"
#include "support/test_server.h"

namespace kiln::testing {
namespace {

using http::Request;
using http::Response;

// What a handler saw, copied out of the request.
struct Seen {
  std::string method, target, path, query, host, scheme, body;
  unsigned version = 0;
  http::HeaderList headers;
  // Set when readBody failed; body then stays empty.
  bool bodyError = false;
};

// A server whose handler records each request (reading its body) and echoes the path.
class Recorder {
 public:
  // With readBody false, the request body is left unread, to show how the server deals with bodies
  // the handler never consumes.
  explicit Recorder(bool readBody = true)
      : server_([this, readBody](Response& w, Request& r) {
          // Follows Seen's member order: body is left empty here and is filled below.
          Seen s{r.Method, r.Target, r.Path, r.RawQuery, r.Host, r.Scheme, {}, r.Version, r.Headers};
          if (readBody) {
            auto b = r.readBody();
            if (b) s.body = *b;
            else s.bodyError = true;
          }
          // Handlers on different connections may run at the same time, so seen_ is guarded by
          // mu_.
          std::lock_guard lock(mu_);
          seen_.push_back(std::move(s));
          w.Body = "path=" + r.Path;
        }) {}
  std::uint16_t port() const { return server_.port(); }
  // Returns a copy taken under the lock, so callers can read it while the server keeps recording.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
  // Declared last, so it is destroyed before mu_ and seen_, the state its handler writes to.
  TestServer server_;
};

// The method keeps the case it was sent in. The path is percent-decoded, while the raw query keeps
// its escapes even when they are invalid. Header names are canonicalised, with duplicates kept in
// order. The Connection header that httpRequest adds shows up last.
TEST(Server, FillsTheRequest) {
  Recorder rec;
  HttpResponse r = httpRequest(rec.port(), "get", "/a%20b.lua?x=1&y=%zz",
                               {{"x-request-id", "abc"}, {"ACCEPT", "1"}, {"accept", "2"}, {"Cookie", "c=1"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "path=/a b.lua");
  auto seen = rec.seen();
  ASSERT_EQ(seen.size(), 1u);
  const Seen& s = seen[0];
  EXPECT_EQ(s.method, "get");
  EXPECT_EQ(s.target, "/a%20b.lua?x=1&y=%zz");
  EXPECT_EQ(s.path, "/a b.lua");
  EXPECT_EQ(s.query, "x=1&y=%zz");
  EXPECT_EQ(s.host, "localhost:" + std::to_string(rec.port()));
  EXPECT_EQ(s.scheme, "http");
  EXPECT_EQ(s.version, 11u);
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& h : s.headers) headers.emplace_back(h.name, h.value);
  std::vector<std::pair<std::string, std::string>> want = {
      {"X-Request-Id", "abc"}, {"Accept", "1"}, {"Accept", "2"}, {"Cookie", "c=1"}, {"Connection", "close"}};
  EXPECT_EQ(headers, want);
}

// An absolute-form target overrides the Host header: host and scheme come from the URL, with the
// scheme lowercased. %2f in the path decodes to a slash.
TEST(Server, AbsoluteTargetGivesHostAndScheme) {
  struct Case {
    std::string target, path, host, scheme;
  } cases[] = {
      {"http://example.com/p?q=1", "/p", "example.com", "http"},
      {"HTTPS://example.org:8443/a%2fb", "/a/b", "example.org:8443", "https"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    HttpResponse r = httpRequest(rec.port(), "GET", c.target, {{"Host", "header.example"}});
    EXPECT_EQ(r.status, 200) << c.target;
    auto seen = rec.seen();
    ASSERT_EQ(seen.size(), 1u) << c.target;
    EXPECT_EQ(seen[0].path, c.path) << c.target;
    EXPECT_EQ(seen[0].host, c.host) << c.target;
    EXPECT_EQ(seen[0].scheme, c.scheme) << c.target;
  }
}

// HTTP/1.0 needs no Host header. The reply keeps the 1.0 version, and Host stays empty.
TEST(Server, Http10WithoutHostIsAccepted) {
  Recorder rec;
  std::string raw = rawExchange(rec.port(), "GET /x HTTP/1.0\r\n\r\n");
  auto rs = parseResponses(raw);
  ASSERT_EQ(rs.size(), 1u) << raw;
  EXPECT_EQ(rs[0].status, 200);
  EXPECT_EQ(raw.substr(0, 9), "HTTP/1.0 ");
  ASSERT_EQ(rec.seen().size(), 1u);
  EXPECT_EQ(rec.seen()[0].host, "");
  EXPECT_EQ(rec.seen()[0].version, 10u);
}

// HTTP/1.1 stays open unless a Connection token is close, matched case-insensitively within a
// list. HTTP/1.0 closes unless keep-alive is asked for, and then the reply echoes keep-alive.
TEST(Server, PersistentConnectionsPerVersion) {
  struct Case {
    std::string version, connection;
    const char* replyConnection;  // nullptr: none
    bool staysOpen;
  } cases[] = {
      {"1.1", "", nullptr, true},
      {"1.1", "close", "close", false},
      {"1.1", "keep-alive, Close", "close", false},
      {"1.0", "", nullptr, false},
      {"1.0", "keep-alive", "keep-alive", true},
  };
  Recorder rec;
  for (const auto& c : cases) {
    HttpConnection conn(rec.port());
    std::string req = "GET /a HTTP/" + c.version + "\r\nHost: h\r\n";
    if (!c.connection.empty()) req += "Connection: " + c.connection + "\r\n";
    conn.send(req + "\r\n");
    HttpResponse r = conn.readResponse();
    EXPECT_EQ(r.status, 200) << c.version << " " << c.connection;
    const std::string* got = r.header("Connection");
    if (c.replyConnection) {
      ASSERT_NE(got, nullptr) << c.version << " " << c.connection;
      EXPECT_EQ(*got, c.replyConnection);
    } else {
      EXPECT_EQ(got, nullptr) << c.version << " " << c.connection;
    }
    if (c.staysOpen) {
      conn.send(req + "\r\n");
      EXPECT_EQ(conn.readResponse().status, 200) << c.version << " " << c.connection;
    } else {
      EXPECT_TRUE(conn.closedByPeer()) << c.version << " " << c.connection;
    }
  }
}

// A Connection: close set by the handler is sent and also makes the server close the connection.
TEST(Server, HandlerConnectionCloseEndsTheConnection) {
  TestServer server([](Response& w, Request&) { w.Header.set("Connection", "close"); });
  HttpConnection conn(server.port());
  conn.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(*conn.readResponse().header("Connection"), "close");
  EXPECT_TRUE(conn.closedByPeer());
}

// Four requests in one write, including a POST with a body and a HEAD, must be answered in order.
TEST(Server, PipelinedRequestsAnswerInOrder) {
  Recorder rec;
  std::string raw = rawExchange(rec.port(),
                                "GET /one HTTP/1.1\r\nHost: h\r\n\r\n"
                                "POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
                                "HEAD /three HTTP/1.1\r\nHost: h\r\n\r\n"
                                "GET /four HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // The flags mark the HEAD reply, which has Content-Length 11 for "path=/three" but no body.
  auto rs = parseResponses(raw, {false, false, true, false});
  ASSERT_EQ(rs.size(), 4u) << raw;
  EXPECT_EQ(rs[0].body, "path=/one");
  EXPECT_EQ(rs[1].body, "path=/two");
  EXPECT_EQ(rs[2].body, "");
  EXPECT_EQ(*rs[2].header("Content-Length"), "11");
  EXPECT_EQ(rs[3].body, "path=/four");
  auto seen = rec.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].body, "hello");
}

// Chunk extensions are skipped and trailers consumed. The handler sees the joined body "hello
// world!" and no Transfer-Encoding header.
TEST(Server, ChunkedBodyIsDecodedAndTransferEncodingHidden) {
  Recorder rec;
  std::string raw = rawExchange(rec.port(),
                                "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\nX-Trailer: t\r\n\r\n");
  auto rs = parseResponses(raw);
  ASSERT_EQ(rs.size(), 1u) << raw;
  auto seen = rec.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "hello world!");
  for (const auto& h : seen[0].headers) EXPECT_NE(h.name, "Transfer-Encoding");
}

// readBody with a limit of 4 fails on the 8-byte body with the too-large error.
TEST(Server, BodyLimitIsAnError) {
  std::string error;
  TestServer server([&](Response& w, Request& r) {
    auto b = r.readBody(4);
    if (!b) error = b.error().message;
  });
  httpRequest(server.port(), "POST", "/", {}, "too long");
  EXPECT_EQ(error, "http: request body too large");
}

// When the declared length already exceeds the limit, no 100 Continue is sent. The handler's 200
// comes back directly, and the connection is closed because the body was never read.
TEST(Server, DeclaredLengthOverTheLimitFailsWithoutContinue) {
  std::string error;
  TestServer server([&](Response&, Request& r) {
    auto b = r.readBody(4);
    if (!b) error = b.error().message;
  });
  HttpConnection conn(server.port());
  conn.send("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n");
  HttpResponse r = conn.readResponse();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*r.header("Connection"), "close");
  EXPECT_EQ(error, "http: request body too large");
}

// A second readBody returns an empty string, not an error.
TEST(Server, BodyCanBeReadOnce) {
  std::vector<std::string> reads;
  TestServer server([&](Response&, Request& r) {
    reads.push_back(*r.readBody());
    reads.push_back(*r.readBody());
  });
  httpRequest(server.port(), "POST", "/", {}, "data");
  EXPECT_EQ(reads, (std::vector<std::string>{"data", ""}));
}

// 100 Continue is sent only once the handler reads the body, and the connection stays usable
// afterwards. A handler that ignores the body gets its answer without an interim reply, and the
// connection closes, since the client never sent the body.
TEST(Server, ExpectContinueOnlyWhenTheBodyIsRead) {
  Recorder reads(true);
  {
    HttpConnection conn(reads.port());
    conn.send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    HttpResponse interim = conn.readResponse();
    EXPECT_EQ(interim.status, 100);
    conn.send("body");
    HttpResponse final_ = conn.readResponse();
    EXPECT_EQ(final_.status, 200);
    ASSERT_EQ(reads.seen().size(), 1u);
    EXPECT_EQ(reads.seen()[0].body, "body");
    // Still usable afterwards.
    conn.send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(conn.readResponse().body, "path=/next");
  }
  Recorder ignores(false);
  {
    HttpConnection conn(ignores.port());
    conn.send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    HttpResponse r = conn.readResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.header("Connection"), "close");
    EXPECT_TRUE(conn.closedByPeer());
  }
}

// A small unread body is skipped, so the request pipelined behind it still parses. A 1 MiB unread
// body instead makes the server answer and then close.
TEST(Server, UnreadBodyIsDiscardedOrTheConnectionCloses) {
  Recorder rec(false);
  {
    HttpConnection conn(rec.port());
    conn.send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nunread"
              "GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(conn.readResponse().body, "path=/a");
    EXPECT_EQ(conn.readResponse().body, "path=/b");
  }
  {
    const std::size_t size = 1 << 20;
    HttpConnection conn(rec.port());
    conn.send("POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    conn.send(std::string(size, 'x'));
    HttpResponse r = conn.readResponse();
    EXPECT_EQ(r.body, "path=/big");
    EXPECT_EQ(*r.header("Connection"), "close");
  }
}

// Each malformed request is refused by the server itself with Connection: close, before any
// handler runs. The header-size limit applies to one huge value, to a line that never ends, and to
// many small headers alike.
TEST(Server, LayerRefusals) {
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"garbage request line", "HELLO\r\n\r\n", 400},
      {"no version", "GET /\r\nHost: h\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", 400},
      {"blank in header name", "GET / HTTP/1.1\r\nHost: h\r\nBad Name: v\r\n\r\n", 400},
      {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"truncated escape", "GET /a%4 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"relative target", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"bad Content-Length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400},
      {"two Content-Lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"NUL in header value", std::string("GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n", 37), 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 400},
      {"HTTP/3.1", "GET / HTTP/3.1\r\nHost: h\r\n\r\n", 400},
      {"header block over 1 MiB", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", 431},
      {"endless header line", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(3 << 20, 'a'), 431},
      {"many small headers", "GET / HTTP/1.1\r\nHost: h\r\n" + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "X-H" + std::to_string(i) + ": v\r\n";
         return s;
       }() + "\r\n", 431},
  };
  Recorder rec;
  for (const auto& c : cases) {
    std::string raw = rawExchange(rec.port(), c.request, 10000);
    auto rs = parseResponses(raw);
    ASSERT_EQ(rs.size(), 1u) << c.name << "\n" << raw.substr(0, 300);
    EXPECT_EQ(rs[0].status, c.status) << c.name;
    ASSERT_NE(rs[0].header("Connection"), nullptr) << c.name;
    EXPECT_EQ(*rs[0].header("Connection"), "close") << c.name;
  }
  // No refused request may reach the handler.
  EXPECT_TRUE(rec.seen().empty());
}

// An asterisk target is refused with an empty 400 and no Content-Type under both versions. Only
// the 1.1 reply adds Connection: close.
TEST(Server, AsteriskTarget) {
  Recorder rec;
  std::string raw11 = rawExchange(rec.port(), "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
  auto rs = parseResponses(raw11);
  ASSERT_EQ(rs.size(), 1u) << raw11;
  EXPECT_EQ(rs[0].status, 400);
  EXPECT_EQ(rs[0].body, "");
  EXPECT_EQ(*rs[0].header("Connection"), "close");
  EXPECT_EQ(rs[0].header("Content-Type"), nullptr);

  std::string raw10 = rawExchange(rec.port(), "OPTIONS * HTTP/1.0\r\n\r\n");
  rs = parseResponses(raw10);
  ASSERT_EQ(rs.size(), 1u) << raw10;
  EXPECT_EQ(rs[0].status, 400);
  EXPECT_EQ(rs[0].header("Connection"), nullptr);
  EXPECT_TRUE(rec.seen().empty());
}

// Paths with dot segments or doubled slashes are redirected with 301 to the cleaned path, query
// kept, before any handler sees them. GET and HEAD replies carry an HTML type. For GET, the body
// is a link whose href escapes <, >, & and the double quote. Other methods get no body and no
// type.
TEST(Server, UncleanPathsRedirect) {
  struct Case {
    std::string method, target, location;
  } cases[] = {
      {"GET", "/a/../b", "/b"},
      {"GET", "//b", "/b"},
      {"GET", "/a/./b?x=1", "/a/b?x=1"},
      {"GET", "/a/b/../", "/a/"},
      {"GET", "/a/..?", "/"},
      {"GET", "/..", "/"},
      {"GET", "/x/<y>/../\"z\"?q=<&>", "/x/\"z\"?q=<&>"},
      {"HEAD", "/a/./b", "/a/b"},
      {"POST", "/a//b", "/a/b"},
      {"DELETE", "/./a", "/a"},
      {"GET", "http://example.com", "/"},
      {"GET", "http://example.com/a/../b?q", "/b?q"},
  };
  Recorder rec;
  for (const auto& c : cases) {
    std::string raw = rawExchange(rec.port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    auto rs = parseResponses(raw, {c.method == "HEAD"});
    ASSERT_EQ(rs.size(), 1u) << c.target << "\n" << raw;
    const HttpResponse& r = rs[0];
    EXPECT_EQ(r.status, 301) << c.target;
    ASSERT_NE(r.header("Location"), nullptr) << c.target;
    EXPECT_EQ(*r.header("Location"), c.location) << c.target;
    const std::string* type = r.header("Content-Type");
    if (c.method == "GET" || c.method == "HEAD") {
      ASSERT_NE(type, nullptr) << c.target;
      EXPECT_EQ(*type, "text/html; charset=utf-8");
    } else {
      EXPECT_EQ(type, nullptr) << c.target;
    }
    if (c.method == "GET") {
      // Builds the expected href using the same four HTML escapes.
      std::string escaped;
      for (char ch : c.location) {
        switch (ch) {
          case '<': escaped += "&lt;"; break;
          case '>': escaped += "&gt;"; break;
          case '&': escaped += "&amp;"; break;
          case '"': escaped += "&#34;"; break;
          default: escaped += ch;
        }
      }
      EXPECT_EQ(r.body, "<a href=\"" + escaped + "\">Moved Permanently</a>.\n\n") << c.target;
    } else {
      EXPECT_EQ(r.body, "") << c.target;
    }
  }
  EXPECT_TRUE(rec.seen().empty());
}

// Dot segments that appear only after percent-decoding, or that use backslashes, are not
// redirected; the handler gets the decoded path. CONNECT paths are left unclean, and an
// authority-form target leaves Path empty.
TEST(Server, EscapedDotsAndSlashesReachTheHandlerDecoded) {
  struct Case {
    std::string method, target, path;
  } cases[] = {
      {"GET", "/%2e%2e/secret.lua", "/../secret.lua"},
      {"GET", "/a%2f..%2fb", "/a/../b"},
      {"GET", "/a\\..\\b", "/a\\..\\b"},
      {"GET", "/%2E/x", "/./x"},
      {"CONNECT", "/a/../b", "/a/../b"},
      {"CONNECT", "example.com:443", ""},
  };
  for (const auto& c : cases) {
    Recorder rec;
    std::string raw = rawExchange(rec.port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    auto rs = parseResponses(raw);
    ASSERT_EQ(rs.size(), 1u) << c.target;
    EXPECT_EQ(rs[0].status, 200) << c.target;
    auto seen = rec.seen();
    ASSERT_EQ(seen.size(), 1u) << c.target;
    EXPECT_EQ(seen[0].path, c.path) << c.target;
  }
}

// While /slow waits on the shared future, a request on another connection is still answered.
// Setting the promise then lets /slow finish.
TEST(Server, SlowHandlerDoesNotStallOtherConnections) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer server([&](Response& w, Request& r) {
    if (r.Path == "/slow") released.wait();
    w.Body = r.Path;
  });
  HttpConnection slow(server.port());
  slow.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(httpRequest(server.port(), "GET", "/fast").body, "/fast");
  release.set_value();
  EXPECT_EQ(slow.readResponse().body, "/slow");
}

// Destroying the server closes both an idle keep-alive connection and one holding a half-sent
// request.
TEST(Server, StopsWithIdleAndHalfSentConnectionsOpen) {
  std::optional<TestServer> server;
  server.emplace([](Response& w, Request&) { w.Body = "ok"; });
  HttpConnection idle(server->port());
  idle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(idle.readResponse().body, "ok");
  HttpConnection halfSent(server->port());
  halfSent.send("GET / HTTP/1.1\r\nHo");
  server.reset();
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_TRUE(halfSent.closedByPeer());
}

// An empty host binds the wildcard address. The IPv6 loopback check runs only if an IPv6 socket
// can be created and connected. stop makes serve return so the thread can be joined.
TEST(Server, WildcardListensOnIpv4AndIpv6) {
  http::Server server([](Response& w, Request&) { w.Body = "ok"; });
  ASSERT_TRUE(server.listen("", 0).ok());
  std::thread t([&] { (void)server.serve(); });
  EXPECT_EQ(httpRequest(server.port(), "GET", "/").body, "ok");

  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd >= 0) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(server.port());
    a.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      // HTTP/1.0 without keep-alive makes the server close the connection, so the recv loop ends
      // at end of stream.
      std::string req = "GET / HTTP/1.0\r\n\r\n";
      ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
      std::string got;
      char buf[1024];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
      EXPECT_EQ(parseResponses(got).at(0).body, "ok");
    }
    ::close(fd);
  }
  server.stop();
  t.join();
}

// Binding a port another server holds fails with a Status whose message contains "in use".
TEST(Server, SecondListenerOnAUsedPortFails) {
  TestServer first([](Response&, Request&) {});
  http::Server second([](Response&, Request&) {});
  util::Status st = second.listen("127.0.0.1", first.port());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("in use"), std::string::npos) << st.error().message;
}

}  // namespace
}  // namespace kiln::testing
