/*
 * Owns the running server behind TestServer. The constructor binds a free loopback port, records
 * it, then serves on a background thread. The destructor stops the server and then joins that
 * thread.
 */
#pragma once

#include <stdexcept>
#include <thread>

#include "http/server.h"
#include "support/test_server.h"

namespace kiln::testing {

struct TestServer::Impl {
  explicit Impl(http::Handler handler) : server(std::move(handler)) {
    // Port 0 lets the system choose a free port.
    util::Status st = server.listen("127.0.0.1", 0);
    if (!st) throw std::runtime_error(st.error().message);
    port = server.port();
    thread = std::thread([this] { (void)server.serve(); });
  }
  ~Impl() {
    server.stop();
    thread.join();
  }

  http::Server server;
  std::uint16_t port = 0;
  std::thread thread;
};

}  // namespace kiln::testing
