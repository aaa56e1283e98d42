#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiln::testing {

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;                                           // de-chunked

  // First value of a header, name compared without regard to case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

// One request on a fresh loopback connection; `headers` are sent as given (add Host yourself
// only when you want something other than "localhost:<port>"). HEAD responses are read without a body.
HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::string_view body = {});

// Writes raw bytes, then reads until the server closes the connection or `timeoutMs` passes.
std::string rawExchange(std::uint16_t port, std::string_view bytes, int timeoutMs = 2000);

// Parses every response in `raw` (pipelined answers); `headRequests` marks which ones carry no body.
std::vector<HttpResponse> parseResponses(std::string_view raw);

}  // namespace kiln::testing
