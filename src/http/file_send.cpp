#include "http/file_send.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <utility>

#include "http/byte_range.h"
#include "http/http_date.h"
#include "http/sniff.h"

namespace kiln::http {
namespace {

// An open file until it is handed to the response body.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Error answers of the file step drop the headers that describe the file.
void fileError(Response& w, int status, std::string_view message) {
  for (const char* name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) w.Header.erase(name);
  writeError(w, status, message);
}

bool hasDotDotSegment(std::string_view path) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(begin, i - begin) == "..") return true;
      begin = i + 1;
    }
  }
  return false;
}

// One entity-tag at the front of `s` (W/"x" or "x"); returns its length, 0 when there is none.
std::size_t scanEntityTag(std::string_view s) {
  const std::size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() < start + 2 || s[start] != '"') return 0;
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return 0;
  }
  return 0;
}

// Whether a list of entity-tags (If-Match, If-None-Match) holds "*". This server makes no
// entity-tags, so no listed tag can ever match; a malformed member ends the list.
bool listHoldsStar(std::string_view list) {
  while (true) {
    list = trimHeaderBlanks(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    const std::size_t n = scanEntityTag(list);
    if (n == 0) return false;
    list.remove_prefix(n);
  }
}

enum class Cond { None, True, False };

bool isGetOrHead(const Request& r) { return r.Method == "GET" || r.Method == "HEAD"; }

// `modified` is the file's time in whole seconds, nullopt when the file has none worth telling.
Cond ifMatch(const Request& r) {
  const std::string* v = r.header("If-Match");
  if (!v || v->empty()) return Cond::None;
  return listHoldsStar(*v) ? Cond::True : Cond::False;
}

Cond ifUnmodifiedSince(const Request& r, std::optional<std::int64_t> modified) {
  const std::string* v = r.header("If-Unmodified-Since");
  if (!v || v->empty() || !modified) return Cond::None;
  const auto t = parseHttpDate(*v);
  if (!t) return Cond::None;
  return *modified <= *t ? Cond::True : Cond::False;
}

Cond ifNoneMatch(const Request& r) {
  const std::string* v = r.header("If-None-Match");
  if (!v || v->empty()) return Cond::None;
  return listHoldsStar(*v) ? Cond::False : Cond::True;
}

Cond ifModifiedSince(const Request& r, std::optional<std::int64_t> modified) {
  if (!isGetOrHead(r)) return Cond::None;
  const std::string* v = r.header("If-Modified-Since");
  if (!v || v->empty() || !modified) return Cond::None;
  const auto t = parseHttpDate(*v);
  if (!t) return Cond::None;
  return *modified <= *t ? Cond::False : Cond::True;
}

// If-Range carries a date here (there are no entity-tags to name): the range counts only
// when it is exactly the file's Last-Modified time.
Cond ifRange(const Request& r, std::optional<std::int64_t> modified) {
  if (!isGetOrHead(r)) return Cond::None;
  const std::string* v = r.header("If-Range");
  if (!v || v->empty()) return Cond::None;
  if (scanEntityTag(trimHeaderBlanks(*v)) != 0 || !modified) return Cond::False;
  const auto t = parseHttpDate(*v);
  return t && *t == *modified ? Cond::True : Cond::False;
}

void notModified(Response& w) {
  for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding"}) w.Header.erase(name);
  w.Status = 304;
}

// RFC 9110 section 13.2.2: If-Match, else If-Unmodified-Since; If-None-Match, else
// If-Modified-Since; then If-Range decides whether Range is looked at. Returns true when
// the answer is complete; `useRange` tells whether a Range header still counts.
bool answeredByPreconditions(Response& w, const Request& r, std::optional<std::int64_t> modified, bool& useRange) {
  Cond c = ifMatch(r);
  if (c == Cond::None) c = ifUnmodifiedSince(r, modified);
  if (c == Cond::False) {
    w.Status = 412;
    return true;
  }
  switch (ifNoneMatch(r)) {
    case Cond::False:
      if (isGetOrHead(r)) {
        notModified(w);
      } else {
        w.Status = 412;
      }
      return true;
    case Cond::None:
      if (ifModifiedSince(r, modified) == Cond::False) {
        notModified(w);
        return true;
      }
      break;
    case Cond::True:
      break;
  }
  useRange = ifRange(r, modified) != Cond::False;
  return false;
}

std::string randomBoundary() {
  unsigned char bytes[30];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// multipart/byteranges (RFC 9110 section 14.6): each part names its type and range.
void multipartSegments(FileBody& body, const std::vector<ByteRange>& ranges, std::string_view boundary,
                       std::string_view contentType, std::uint64_t size) {
  bool first = true;
  for (const ByteRange& range : ranges) {
    std::string head = first ? "--" : "\r\n--";
    first = false;
    head.append(boundary).append("\r\n");
    head.append("Content-Range: ").append(range.contentRange(size)).append("\r\n");
    if (!contentType.empty()) head.append("Content-Type: ").append(contentType).append("\r\n");
    head.append("\r\n");
    body.segments.push_back({std::move(head), range.start, range.length});
  }
  body.segments.push_back({"\r\n--" + std::string(boundary) + "--\r\n", 0, 0});
}

std::string sniffFile(int fd) {
  char buf[512];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  return std::string(sniffContentType(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0)));
}

}  // namespace

void sendFile(Response& w, const Request& r, const std::string& path, std::string_view contentType) {
  if (hasDotDotSegment(r.Path)) {
    writeError(w, 400, "invalid URL path");
    return;
  }
  constexpr std::string_view kIndexPage = "/index.html";
  if (r.Path.size() >= kIndexPage.size() && r.Path.ends_with(kIndexPage)) {
    w.Status = 301;
    w.Header.set("Location", r.RawQuery.empty() ? "./" : "./?" + r.RawQuery);
    w.Body.clear();
    w.File.reset();
    return;
  }

  // Non-blocking so that a FIFO in the project cannot hold the request forever.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      fileError(w, 404, "404 page not found");
    } else if (err == EACCES || err == EPERM) {
      fileError(w, 403, "403 Forbidden");
    } else {
      fileError(w, 500, "500 Internal Server Error");
    }
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    fileError(w, 404, "404 page not found");
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  std::optional<std::int64_t> modified;
  if (st.st_mtim.tv_sec != 0) modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  if (modified) w.Header.set("Last-Modified", formatHttpDate(*modified));

  bool useRange = true;
  if (answeredByPreconditions(w, r, modified, useRange)) return;

  std::string type;
  if (const std::string* set = w.Header.get("Content-Type")) {
    type = *set;
  } else {
    type = contentType.empty() ? sniffFile(file.get()) : std::string(contentType);
    w.Header.set("Content-Type", type);
  }

  const std::string* rangeHeader = r.header("Range");
  RangeSet ranges = parseRange(useRange && rangeHeader ? std::string_view(*rangeHeader) : std::string_view(), size);
  switch (ranges.outcome) {
    case RangeOutcome::Ranges:
      break;
    case RangeOutcome::NoOverlap:
      // Clients that put a Range on every request still get an empty file whole.
      if (size == 0) break;
      w.Header.set("Content-Range", "bytes */" + std::to_string(size));
      fileError(w, 416, "invalid range: failed to overlap");
      return;
    case RangeOutcome::Malformed:
      fileError(w, 416, "invalid range");
      return;
  }
  if (!rangesWorthServing(ranges.ranges, size)) ranges.ranges.clear();

  FileBody body(file.release());
  int status = 200;
  if (ranges.ranges.size() == 1) {
    const ByteRange& only = ranges.ranges.front();
    status = 206;
    w.Header.set("Content-Range", only.contentRange(size));
    body.segments.push_back({{}, only.start, only.length});
  } else if (ranges.ranges.size() > 1) {
    status = 206;
    const std::string boundary = randomBoundary();
    multipartSegments(body, ranges.ranges, boundary, type, size);
    w.Header.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  } else if (size > 0) {
    body.segments.push_back({{}, 0, size});
  }

  w.Header.set("Accept-Ranges", "bytes");
  // A content coding set by someone else changes the length on the wire; leave it to the writer.
  if (!w.Header.has("Content-Encoding")) w.Header.set("Content-Length", std::to_string(body.size()));
  w.Status = status;
  w.Body.clear();
  w.File = std::move(body);
}

}  // namespace kiln::http
