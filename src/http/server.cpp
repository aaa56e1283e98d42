/*
 * Runs a blocking accept loop on one acceptor and hands each accepted socket to a detached thread
 * that calls serveConnection with the shared handler. State is shared by serve(), stop(), the
 * connection threads and the destructor. Under its mutex it tracks open descriptors, so that
 * stop() can shut them down, and the number of live threads, which the destructor waits to see
 * reach zero. listen() must succeed before serve(). stop() makes accept and connection reads
 * return. Transient accept failures are logged and retried; any other failure ends serve() with an
 * error.
 */
#include "http/server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "http/connection.h"

namespace kiln::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Server::State {
  explicit State(Handler h) : handler(std::move(h)) {}

  Handler handler;
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  // Read without the lock in the accept loop, set only by stop() under mu, and checked again under
  // mu before a connection is registered.
  std::atomic<bool> stopping{false};

  // The open connections, so that stop() can wake them, and how many threads still run.
  std::mutex mu;
  std::condition_variable idle;
  std::set<int> open;
  // Each connection thread holds a reference to this State, so the destructor blocks until this
  // count is zero.
  std::size_t running = 0;
};

namespace {

// Exhausted descriptors, buffers or memory, an aborted connection, an interrupted call or an
// accept that would block are treated as passing: serve() sleeps 10 ms and tries again.
bool isTransientAcceptError(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory || ec == errc::connection_aborted ||
         ec == errc::interrupted || ec == errc::resource_unavailable_try_again || ec == errc::protocol_error;
}

// Each step runs only if the previous one succeeded. On failure the acceptor is closed, so the
// caller can open it again, as listen() does for IPv4.
util::Status bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool dualStack) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Clearing v6_only lets the IPv6 wildcard also accept IPv4 clients as mapped addresses.
  if (!ec && dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return util::makeError("listen tcp " + endpoint.address().to_string() + ":" +
                           std::to_string(endpoint.port()) + ": " + ec.message());
  }
  return {};
}

}  // namespace

Server::Server(Handler handler) : state_(std::make_unique<State>(std::move(handler))) {}

Server::~Server() {
  stop();
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

util::Status Server::listen(const std::string& host, std::uint16_t port) {
  State& s = *state_;
  // emplace replaces any earlier acceptor, so a second listen() drops the previous socket.
  s.acceptor.emplace(s.io);
  if (!host.empty()) {
    boost::system::error_code ec;
    // make_address accepts only a numeric IPv4 or IPv6 literal, so a host name is reported as a
    // bad address.
    auto address = asio::ip::make_address(host, ec);
    if (ec) return util::makeError("listen: bad address " + host + ": " + ec.message());
    return bindAndListen(*s.acceptor, tcp::endpoint(address, port), false);
  }
  util::Status v6 = bindAndListen(*s.acceptor, tcp::endpoint(asio::ip::address_v6::any(), port), true);
  if (v6) return v6;
  // Where IPv6 is missing the wildcard is IPv4's; a port in use stays an error.
  util::Status v4 = bindAndListen(*s.acceptor, tcp::endpoint(asio::ip::address_v4::any(), port), false);
  return v4 ? v4 : v6;
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  // Returns 0 when no acceptor is open, as before listen() or after every bind attempt failed.
  if (!state_->acceptor || !state_->acceptor->is_open()) return 0;
  return state_->acceptor->local_endpoint(ec).port();
}

util::Status Server::serve() {
  State& s = *state_;
  if (!s.acceptor || !s.acceptor->is_open()) return util::makeError("serve: not listening");
  while (!s.stopping) {
    boost::system::error_code ec;
    // Blocks here. stop() shuts the acceptor down, which makes accept return, and the flag check
    // right after ends the loop without treating that as an error.
    tcp::socket socket = s.acceptor->accept(ec);
    if (s.stopping) break;
    if (ec) {
      if (!isTransientAcceptError(ec)) return util::makeError("accept: " + ec.message());
      std::fprintf(stderr, "http: accept error: %s; retrying\n", ec.message().c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int fd = socket.native_handle();
    {
      std::lock_guard lock(s.mu);
      // Checked again under the lock that stop() holds while it shuts down open sockets. Each
      // connection is therefore either in the set before stop() walks it, or never started;
      // breaking here destroys the socket, which closes it.
      if (s.stopping) break;
      s.open.insert(fd);
      ++s.running;
    }
    try {
      // The socket moves into the thread, which owns it from here. State is captured by reference
      // and stays alive because the destructor waits on running.
      std::thread([&s, fd, socket = std::move(socket)]() mutable {
        serveConnection(socket, s.handler);
        std::lock_guard lock(s.mu);
        // Forgotten before the socket closes, so that stop() never shuts a reused descriptor.
        s.open.erase(fd);
        boost::system::error_code ignored;
        socket.close(ignored);
        --s.running;
        // Notified under the lock: once the waiter runs, this thread touches nothing of `s`.
        s.idle.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "http: cannot start a connection thread: %s\n", e.what());
      std::lock_guard lock(s.mu);
      s.open.erase(fd);
      --s.running;
      s.idle.notify_all();
    }
  }
  // Reached only once stop() has set the flag.
  return {};
}

void Server::stop() {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  // Later calls, including the one from the destructor, do nothing.
  if (s.stopping) return;
  s.stopping = true;
  // shutdown() wakes a thread blocked in accept() or read(), which close() would not.
  if (s.acceptor && s.acceptor->is_open()) ::shutdown(s.acceptor->native_handle(), SHUT_RDWR);
  // Connection descriptors are only shut down here, not closed; each thread closes its own socket.
  for (int fd : s.open) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace kiln::http
