#include "http/connection.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <exception>
#include <optional>

#include "http/http_date.h"
#include "http/response_writer.h"
#include "http/url.h"
#include "util/strings.h"

namespace kiln::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Parser = bhttp::request_parser<bhttp::buffer_body>;

constexpr std::size_t kHeaderLimit = 1 << 20;
// Unread body left by a handler is discarded up to this much; beyond it the connection closes.
constexpr std::size_t kDrainLimit = 256 << 10;
// On closing, what the client still sends is read and dropped up to this much, so that the
// close does not reset the connection before the client has the response.
constexpr std::size_t kLingerLimit = 4 << 20;
// File bodies up to this size go out in the same write as the head.
constexpr std::uint64_t kInlineFile = 64 << 10;
constexpr std::size_t kChunk = 64 << 10;

Response redirectReply(const std::string& method, std::string location) {
  Response w;
  w.Status = 301;
  if (method == "GET" || method == "HEAD") {
    w.Header.set("Content-Type", "text/html; charset=utf-8");
    // HEAD gets the same body so that its Content-Length is the one GET would have.
    w.Body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  w.Header.set("Location", std::move(location));
  return w;
}

class Connection;

class ConnectionBody final : public BodySource {
 public:
  explicit ConnectionBody(Connection& c) : c_(c) {}
  util::Result<std::string> readAll(std::size_t limit) override;

 private:
  Connection& c_;
};

class Connection {
 public:
  Connection(tcp::socket& socket, const Handler& handler) : socket_(socket), handler_(handler) {}

  void run() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    while (serveOne()) {
    }
    linger();
  }

  util::Result<std::string> readBody(std::size_t limit) {
    // A declared length over the limit fails before anything is read (or continued).
    if (auto n = parser_->content_length(); n && *n > limit) return util::makeError("http: request body too large");
    if (expectContinue_ && !continueSent_) {
      continueSent_ = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::error_code ec;
      asio::write(socket_, asio::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return util::makeError("http: " + ec.message());
    }
    std::string body;
    if (auto n = parser_->content_length()) body.reserve(static_cast<std::size_t>(*n));
    while (!parser_->is_done()) {
      std::size_t old = body.size();
      body.resize(old + kChunk);
      std::size_t got = 0;
      beast::error_code ec = readSome(body.data() + old, kChunk, got);
      body.resize(old + got);
      if (ec) return util::makeError("http: " + ec.message());
      if (body.size() > limit) return util::makeError("http: request body too large");
    }
    return body;
  }

 private:
  // Reads body bytes into buf; got = 0 only at the end of the body.
  beast::error_code readSome(char* buf, std::size_t size, std::size_t& got) {
    auto& body = parser_->get().body();
    body.data = buf;
    body.size = size;
    beast::error_code ec;
    bhttp::read(socket_, buffer_, *parser_, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    got = size - body.size;
    return ec;
  }

  // Discards what is left of the body; false when it is longer than `limit` or unreadable.
  bool drain(std::size_t limit) {
    std::array<char, 16384> scratch;
    std::size_t total = 0;
    while (!parser_->is_done()) {
      std::size_t got = 0;
      if (readSome(scratch.data(), scratch.size(), got)) return false;
      total += got;
      if (total > limit) return false;
    }
    return true;
  }

  void refuse(int status, unsigned version) {
    std::string reply = refusalReply(status, version);
    beast::error_code ec;
    asio::write(socket_, asio::buffer(reply), ec);
  }

  const std::string& date() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    if (now != dateTime_) {
      dateTime_ = now;
      dateText_ = formatHttpDate(now);
    }
    return dateText_;
  }

  bool serveOne() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);
    expectContinue_ = continueSent_ = false;

    beast::error_code ec;
    bhttp::read_header(socket_, buffer_, *parser_, ec);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        refuse(431, 11);
      } else if (ec.category() == beast::error_code(bhttp::error::end_of_stream).category() && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
                 ec != bhttp::error::short_read) {
        refuse(400, 11);
      }
      return false;
    }
    const auto& head = parser_->get();
    Admission a = admit(head);
    unsigned version = head.version() == 10 ? 10 : 11;
    if (a.kind == Admission::Kind::Refuse) {
      refuse(a.refusal, version);
      return false;
    }

    Response w;
    bool isHead = false;
    if (a.kind == Admission::Kind::Reply) {
      w = std::move(a.reply);
      isHead = head.method_string() == "HEAD";
    } else {
      Request& r = a.request;
      isHead = r.Method == "HEAD";
      if (!parser_->is_done()) {
        r.setBody(std::make_unique<ConnectionBody>(*this));
        if (const auto it = head.find(bhttp::field::expect); it != head.end() && version == 11)
          expectContinue_ = util::iequals(it->value(), "100-continue");
      }
      try {
        handler_(w, r);
      } catch (const std::exception& e) {
        w = Response{};
        writeError(w, 500, std::string("internal error: ") + e.what());
      } catch (...) {
        w = Response{};
        writeError(w, 500, "internal error");
      }
    }

    bool keepAlive = head.keep_alive();
    if (!parser_->is_done()) {
      // A client that waits for "100 Continue" may never send the body; do not wait for it.
      if (expectContinue_ && !continueSent_) keepAlive = false;
      else if (!drain(kDrainLimit)) keepAlive = false;
    }

    PreparedReply p = prepareReply(w, ReplyInfo{version, isHead, keepAlive}, date());
    if (!send(w, p)) return false;
    return !p.close;
  }

  bool send(Response& w, const PreparedReply& p) {
    beast::error_code ec;
    if (!p.sendBody) {
      asio::write(socket_, asio::buffer(p.head), ec);
      return !ec;
    }
    if (!w.File) {
      std::array<asio::const_buffer, 2> bufs{asio::buffer(p.head), asio::buffer(w.Body)};
      asio::write(socket_, bufs, ec);
      return !ec;
    }
    return sendFile(*w.File, p.head);
  }

  // Sends `head` and the file body. Small bodies go out in one write; larger ranges are sent
  // from the file with sendfile, never read whole into memory.
  bool sendFile(const FileBody& f, const std::string& head) {
    beast::error_code ec;
    std::string pending = head;
    const bool inline_ = f.size() <= kInlineFile;
    for (const auto& s : f.segments) {
      pending += s.text;
      if (s.length == 0) continue;
      if (inline_) {
        std::size_t old = pending.size();
        pending.resize(old + s.length);
        if (!preadAll(f.fd, pending.data() + old, s.length, s.offset)) return false;
        continue;
      }
      // MSG_MORE lets the head share its packets with the file's first bytes.
      if (!sendMore(pending)) return false;
      pending.clear();
      off_t off = static_cast<off_t>(s.offset);
      std::uint64_t left = s.length;
      while (left > 0) {
        ssize_t n = ::sendfile(socket_.native_handle(), f.fd, &off, std::min<std::uint64_t>(left, 1 << 30));
        if (n < 0 && errno == EINTR) continue;
        // The file shrank or the client went: the framing is broken, so the connection ends.
        if (n <= 0) return false;
        left -= static_cast<std::uint64_t>(n);
      }
    }
    if (!pending.empty()) asio::write(socket_, asio::buffer(pending), ec);
    return !ec;
  }

  bool sendMore(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(socket_.native_handle(), data.data(), data.size(), MSG_MORE | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  static bool preadAll(int fd, char* out, std::uint64_t length, std::uint64_t offset) {
    while (length > 0) {
      ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // Half-closes, then reads what the client still sends until it closes too.
  void linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    std::array<char, 16384> scratch;
    std::size_t total = 0;
    while (total < kLingerLimit) {
      std::size_t n = socket_.read_some(asio::buffer(scratch), ec);
      if (ec) break;
      total += n;
    }
  }

  tcp::socket& socket_;
  const Handler& handler_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  std::time_t dateTime_ = 0;
  std::string dateText_;
};

util::Result<std::string> ConnectionBody::readAll(std::size_t limit) { return c_.readBody(limit); }

}  // namespace

Admission admit(const bhttp::request_header<>& head) {
  Admission a;
  auto refuse = [&a](int status) {
    a.kind = Admission::Kind::Refuse;
    a.refusal = status;
    return std::move(a);
  };
  const unsigned version = head.version();
  if (version / 10 != 1) return refuse(505);
  std::size_t hosts = head.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && version != 10)) return refuse(400);

  // A body framed by any coding other than a final "chunked" has no knowable end.
  std::string_view lastCoding;
  bool hasCoding = false;
  for (const auto& f : head) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    hasCoding = true;
    std::string_view v = f.value();
    std::size_t comma = v.rfind(',');
    lastCoding = comma == std::string_view::npos ? v : v.substr(comma + 1);
    while (!lastCoding.empty() && (lastCoding.front() == ' ' || lastCoding.front() == '\t')) lastCoding.remove_prefix(1);
    while (!lastCoding.empty() && (lastCoding.back() == ' ' || lastCoding.back() == '\t')) lastCoding.remove_suffix(1);
  }
  if (hasCoding && !util::iequals(lastCoding, "chunked")) return refuse(400);

  std::string_view method = head.method_string();
  std::string_view target = head.target();
  if (target == "*") {
    a.kind = Admission::Kind::Reply;
    a.reply.Status = 400;
    if (version != 10) a.reply.Header.set("Connection", "close");
    return a;
  }
  std::optional<Target> t = parseTarget(method, target);
  if (!t) return refuse(400);

  if (method != "CONNECT" && !isNormalPath(t->EscapedPath)) {
    std::string clean = normalizePath(t->EscapedPath);
    if (clean != t->EscapedPath) {
      if (!t->RawQuery.empty()) clean.append("?").append(t->RawQuery);
      a.kind = Admission::Kind::Reply;
      a.reply = redirectReply(std::string(method), std::move(clean));
      return a;
    }
  }
  std::optional<std::string> path = percentDecodePath(t->EscapedPath);
  if (!path) return refuse(400);

  Request& r = a.request;
  r.Method.assign(method);
  r.Target.assign(target);
  r.Path = std::move(*path);
  r.RawQuery.assign(t->RawQuery);
  if (!t->Scheme.empty()) r.Scheme = std::move(t->Scheme);
  r.Version = version == 10 ? 10 : 11;
  r.Headers.reserve(std::distance(head.begin(), head.end()));
  for (const auto& f : head) {
    if (f.name() == bhttp::field::host) {
      r.Host.assign(f.value());
      continue;
    }
    if (f.name() == bhttp::field::transfer_encoding) continue;
    r.Headers.push_back(HeaderField{canonicalHeaderName(f.name_string()), std::string(f.value())});
  }
  if (!t->Host.empty()) r.Host.assign(t->Host);
  return a;
}

void serveConnection(tcp::socket& socket, const Handler& handler) {
  // A write to a peer that has gone raises SIGPIPE (sendfile has no flag against it); keep it
  // on this thread, where it stays pending instead of ending the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Connection(socket, handler).run();
}

}  // namespace kiln::http
