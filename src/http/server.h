#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "util/error.h"

namespace kiln::http {

// Answers one request by filling the response; the server writes it out.
using Handler = std::function<void(Response&, Request&)>;

// HTTP/1.0 and 1.1 over plain TCP, one thread per connection, synchronous I/O.
class Server {
 public:
  explicit Server(Handler handler);
  // Stops accepting, wakes every connection and waits for their threads to end.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. An empty host is the wildcard address: IPv6 with IPv4 mapped in,
  // or IPv4 alone where IPv6 is unavailable.
  util::Status listen(const std::string& host, std::uint16_t port);
  // The bound port (the one the system chose for port 0).
  std::uint16_t port() const;
  // Accepts until stop(); fails when accepting fails for good.
  util::Status serve();
  // May be called from any thread.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kiln::http
