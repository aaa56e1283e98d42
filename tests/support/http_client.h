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
// Connection: close and a Content-Length for a non-empty body are added unless given.
// Interim (1xx) responses are skipped; the final one is returned.
HttpResponse httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::string_view body = {});

// Writes raw bytes, then reads until the server closes the connection or `timeoutMs` passes.
std::string rawExchange(std::uint16_t port, std::string_view bytes, int timeoutMs = 2000);

// Parses every response in `raw` (pipelined answers, interim 1xx ones included); `headRequests[i]`
// marks the i-th final response as an answer to HEAD, which carries no body.
std::vector<HttpResponse> parseResponses(std::string_view raw, const std::vector<bool>& headRequests = {});

// A loopback connection kept open across several exchanges.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void send(std::string_view bytes);
  // Reads exactly one response (an interim 1xx one counts); throws when the connection ends first.
  HttpResponse readResponse(bool head = false);
  // Half-closes: the server sees the end of the request stream.
  void finishSending();
  // Everything the server still sends, up to its close.
  std::string readToEnd();
  // True when the server has closed the connection and nothing more is left to read.
  bool closedByPeer(int timeoutMs = 2000);

 private:
  bool fill(int timeoutMs);
  int fd_ = -1;
  std::string buffered_;
};

}  // namespace kiln::testing
