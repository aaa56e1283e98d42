#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/server.h"
#include "support/http_client.h"

namespace kiln::testing {

// The real server, in this process, on a free loopback port, serving `projectDir` through the
// same handler the program uses. Stopped by the destructor.
class TestServer {
 public:
  explicit TestServer(std::string projectDir);
  // The same server answering through `handler` instead of a project.
  explicit TestServer(http::Handler handler);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  HttpResponse get(std::string_view target) const { return httpRequest(port(), "GET", target); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiln::testing
