#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kiln::http {

struct HeaderField {
  std::string name;  // canonical form (X-Request-Id)
  std::string value;
};
using HeaderList = std::vector<HeaderField>;

// Where a request body comes from: the connection, or a string in tests.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads the rest of the body. Fails when it is longer than `limit` or the read fails.
  virtual util::Result<std::string> readAll(std::size_t limit) = 0;
};

std::unique_ptr<BodySource> stringBody(std::string body);

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Decoded name=value pairs in order of appearance.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One HTTP request as the handler sees it.
struct Request {
  std::string Method;    // as received, case included
  std::string Target;    // request-target as sent
  std::string Path;      // percent-decoded path, always beginning with "/"
  std::string RawQuery;  // after "?", still encoded; empty when there is none
  std::string Host;      // Host header value, or the host of an absolute request-target
  std::string Scheme = "http";
  unsigned Version = 11;  // 10 or 11
  HeaderList Headers;     // without Host and Transfer-Encoding, in arrival order

  // First value of a header, name compared without regard to case; nullptr when absent.
  const std::string* header(std::string_view name) const;

  // The body can be read once; a second read gives the empty text.
  util::Result<std::string> readBody(std::size_t limit = kNoLimit);
  bool bodyConsumed() const { return bodyConsumed_; }
  void setBody(std::unique_ptr<BodySource> body) {
    body_ = std::move(body);
    bodyConsumed_ = false;
  }

  // The form as the template context parsed it, kept so that a second context build
  // does not read the body again.
  std::optional<std::map<std::string, std::string>> ParsedForm;

 private:
  std::unique_ptr<BodySource> body_;
  bool bodyConsumed_ = false;
};

}  // namespace kiln::http
