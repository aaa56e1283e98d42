/*
 * A small HTTP/1.1 client on loopback TCP for tests. httpRequest writes one request on a fresh
 * HttpConnection and reads responses until a final one arrives. HttpConnection keeps received
 * bytes in a buffer that parseOne consumes from the front, pulling more through fill when it runs
 * short. rawExchange and parseResponses split the same work: raw bytes are exchanged first and
 * parsed afterwards with a `more` callback that always fails. Body framing is chosen by the HEAD
 * flag and status, then chunked encoding, then Content-Length, and otherwise by reading to the
 * close.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kiln::testing {
namespace {

// A guard against a server that never answers; never an expectation about speed.
constexpr int kReadGuardMs = 30000;

// Case folding covers ASCII only: adding 32 maps 'A'..'Z' onto 'a'..'z', and other bytes must
// match exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

int connectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Both failures throw; on a failed connect the socket is closed first so it does not leak.
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
  }
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The server may close early (a refused request); what it sent is still readable.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads what arrives within `timeoutMs`; false at end of stream, error or timeout.
bool readMore(int fd, std::string& out, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  // Zero is a timeout and negative an error; neither appends anything.
  if (r <= 0) return false;
  // One recv of up to 64 KiB per call, so callers loop until they have enough.
  char buf[65536];
  ssize_t n;
  do {
    n = ::recv(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Parses one response from the front of `data`, asking `more` for bytes while it needs them.
// Nothing when the data ends before a response starts; throws on a malformed or cut response.
std::optional<HttpResponse> parseOne(std::string& data, bool head, const std::function<bool()>& more) {
  std::size_t end;
  // Blocks until the whole head, ending in a blank line, is buffered.
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) {
      if (data.empty()) return std::nullopt;
      throw std::runtime_error("response head cut off: " + data.substr(0, 200));
    }
  }
  HttpResponse r;
  std::string_view headText(data.data(), end);
  std::size_t lineEnd = headText.find("\r\n");
  std::string_view statusLine = headText.substr(0, lineEnd);
  // At least 12 characters are needed for "HTTP/x.y NNN". The status sits at offsets 9 to 11 and
  // the reason starts at 13, e.g. "HTTP/1.1 404 Not Found" gives 404 and "Not Found".
  if (statusLine.substr(0, 5) != "HTTP/" || statusLine.size() < 12)
    throw std::runtime_error("bad status line: " + std::string(statusLine));
  r.status = std::stoi(std::string(statusLine.substr(9, 3)));
  r.reason = statusLine.size() > 13 ? std::string(statusLine.substr(13)) : "";
  // A head with only a status line has no CRLF, so the header loop is skipped.
  std::size_t pos = lineEnd == std::string_view::npos ? headText.size() : lineEnd + 2;
  while (pos < headText.size()) {
    std::size_t e = headText.find("\r\n", pos);
    if (e == std::string_view::npos) e = headText.size();
    std::string_view line = headText.substr(pos, e - pos);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw std::runtime_error("bad header line: " + std::string(line));
    // The name is kept as sent; the value loses surrounding spaces and tabs.
    r.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
    pos = e + 2;
  }
  // Drops the head and its blank line (4 bytes) so the body starts at the front of data.
  data.erase(0, end + 4);

  // Waits until at least n bytes are buffered and throws if the stream ends first.
  auto need = [&](std::size_t n) {
    while (data.size() < n) {
      if (!more()) throw std::runtime_error("response body cut off");
    }
  };
  // HEAD answers, 1xx, 204 and 304 carry no body whatever their headers say.
  const bool noBody = head || r.status < 200 || r.status == 204 || r.status == 304;
  const std::string* te = r.header("Transfer-Encoding");
  const std::string* cl = r.header("Content-Length");
  if (noBody) {
  } else if (te && iequal(*te, "chunked")) {
    for (;;) {
      std::size_t e;
      while ((e = data.find("\r\n")) == std::string::npos) need(data.size() + 1);
      // The size line is hex and std::stoul stops at the first non-hex character, e.g. "1a" gives
      // 26.
      std::size_t size = std::stoul(data.substr(0, e), nullptr, 16);
      data.erase(0, e + 2);
      if (size == 0) {
        // Trailers end with an empty line.
        while ((e = data.find("\r\n")) != 0) {
          if (e == std::string::npos) {
            need(data.size() + 1);
            continue;
          }
          data.erase(0, e + 2);
        }
        data.erase(0, 2);
        break;
      }
      // Each chunk's data is followed by a CRLF, which is removed with it.
      need(size + 2);
      r.body.append(data, 0, size);
      data.erase(0, size + 2);
    }
  } else if (cl) {
    std::size_t n = std::stoul(*cl);
    need(n);
    r.body = data.substr(0, n);
    data.erase(0, n);
  } else {
    // Without any framing the body runs to the close: everything that arrives is body.
    while (more()) {
    }
    r.body = std::move(data);
    data.clear();
  }
  return r;
}

std::string readAll(int fd, int timeoutMs) {
  std::string out;
  // The deadline covers the whole read, not each poll, so a trickling server cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readMore(fd, out, static_cast<int>(left.count()))) break;
  }
  return out;
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequal(k, name)) return &v;
  }
  return nullptr;
}

HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  // These flags track which defaults the caller already supplied; a Transfer-Encoding header also
  // counts as framing, so no Content-Length is added beside it.
  bool hasHost = false, hasConnection = false, hasLength = false;
  std::string req;
  req.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  for (const auto& [k, v] : headers) {
    hasHost |= iequal(k, "Host");
    hasConnection |= iequal(k, "Connection");
    hasLength |= iequal(k, "Content-Length") || iequal(k, "Transfer-Encoding");
    req.append(k).append(": ").append(v).append("\r\n");
  }
  if (!hasHost) req.append("Host: localhost:").append(std::to_string(port)).append("\r\n");
  if (!hasConnection) req.append("Connection: close\r\n");
  if (!hasLength && !body.empty()) req.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  req.append("\r\n").append(body);

  HttpConnection c(port);
  c.send(req);
  for (;;) {
    HttpResponse r = c.readResponse(method == "HEAD");
    // Interim 1xx responses are skipped, except 101, which is returned as final.
    if (r.status >= 200 || r.status == 101) return r;
  }
}

std::string rawExchange(std::uint16_t port, std::string_view bytes, int timeoutMs) {
  int fd = connectLoopback(port);
  sendAll(fd, bytes);
  std::string out = readAll(fd, timeoutMs);
  ::close(fd);
  return out;
}

std::vector<HttpResponse> parseResponses(std::string_view raw, const std::vector<bool>& headRequests) {
  std::vector<HttpResponse> out;
  std::string data(raw);
  // Counts final responses only, so headRequests is indexed by final answers and interim ones do
  // not shift it.
  std::size_t finals = 0;
  auto none = [] { return false; };
  for (;;) {
    bool head = finals < headRequests.size() && headRequests[finals];
    std::optional<HttpResponse> r = parseOne(data, head, none);
    if (!r) break;
    if (r->status >= 200) ++finals;
    out.push_back(std::move(*r));
  }
  return out;
}

HttpConnection::HttpConnection(std::uint16_t port) : fd_(connectLoopback(port)) {}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void HttpConnection::send(std::string_view bytes) { sendAll(fd_, bytes); }

void HttpConnection::finishSending() { ::shutdown(fd_, SHUT_WR); }

std::string HttpConnection::readToEnd() {
  // Reads until the close, an error or a guard timeout, then hands back the buffer and leaves it
  // empty.
  while (fill(kReadGuardMs)) {
  }
  return std::exchange(buffered_, std::string());
}

bool HttpConnection::fill(int timeoutMs) { return readMore(fd_, buffered_, timeoutMs); }

HttpResponse HttpConnection::readResponse(bool head) {
  std::optional<HttpResponse> r = parseOne(buffered_, head, [this] { return fill(kReadGuardMs); });
  if (!r) throw std::runtime_error("connection closed before a response");
  return std::move(*r);
}

bool HttpConnection::closedByPeer(int timeoutMs) {
  // Unread buffered bytes mean the connection still has something to offer. The peek reads one
  // byte without consuming it; 0 is an orderly close, ECONNRESET a reset, and a timeout counts as
  // still open.
  if (!buffered_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char c;
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace kiln::testing
