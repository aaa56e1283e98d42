#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiln::http {

// Canonical form of a header name: first letter and each letter after "-" upper case, the
// rest lower case. A name holding a byte not allowed in a token (or empty) is returned as is.
std::string canonicalHeaderName(std::string_view name);
bool isValidHeaderName(std::string_view name);

// Response headers keyed by canonical name, one value each, in order of first setting.
class HeaderMap {
 public:
  // Replaces any value under the same canonical name.
  void set(std::string_view name, std::string value);
  const std::string* get(std::string_view name) const;
  void erase(std::string_view name);
  bool has(std::string_view name) const { return get(name) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A file body: literal text and byte ranges of one open file, sent in order.
// Used for whole files, single ranges and multipart/byteranges.
struct FileBody {
  struct Segment {
    std::string text;         // sent first
    std::uint64_t offset = 0;  // then `length` bytes of the file from `offset`
    std::uint64_t length = 0;
  };
  int fd = -1;  // owned: closed by the destructor
  std::vector<Segment> segments;

  FileBody() = default;
  explicit FileBody(int f) : fd(f) {}
  FileBody(FileBody&& o) noexcept : fd(std::exchange(o.fd, -1)), segments(std::move(o.segments)) {}
  FileBody& operator=(FileBody&& o) noexcept;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();

  std::uint64_t size() const;
};

// The answer a handler builds; the HTTP layer writes it out in one place.
// Status 0 means 200. A 1xx status other than 101 goes out as an interim response
// carrying these headers, followed by a final 200.
struct Response {
  int Status = 0;
  HeaderMap Header;
  std::string Body;
  std::optional<FileBody> File;  // when set, sent instead of Body
};

// The error reply: status, text/plain, nosniff, no Content-Length, message plus a line feed.
void writeError(Response& w, int status, std::string_view message);

// "404 page not found".
void notFound(Response& w);

}  // namespace kiln::http
