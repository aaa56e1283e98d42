/*
 * Exercises sendFile against a real temporary file. Each test builds a Request from a Call, lets
 * sendFile fill a Response, and then checks the status, the headers and the bytes that would go on
 * the wire. The fixture writes a 100-byte file of repeating digits and stamps its modification
 * time half a second past kModified, so every date comparison must work in whole seconds. bodyOf
 * rebuilds file-backed answers by reading each segment from the response's descriptor, so the
 * checks see what a writer would send. Table-driven cases cover preconditions, single and
 * multipart ranges, error answers, redirects and the choice of content type.
 */
#include "http/file_send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiln::http {
namespace {

using testing::TempDir;

// Seconds since the epoch whose date text is kLastModified. The two neighbouring strings sit one
// second after and one second before it, to probe the edges of each date comparison.
constexpr std::int64_t kModified = 1700000000;
constexpr const char* kLastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr const char* kSecondLater = "Tue, 14 Nov 2023 22:13:21 GMT";
constexpr const char* kSecondEarlier = "Tue, 14 Nov 2023 22:13:19 GMT";
constexpr const char* kText = "text/plain; charset=utf-8";

// Ten copies of the ten digits, so byte n is the digit n mod 10. Range expectations can then be
// read straight off the offsets; for example, bytes 95-99 are "56789".
std::string hundredBytes() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "0123456789";
  return s;
}

// Sets both the access time and the modification time to seconds plus nanos through utimensat,
// relative to the current directory. A failing ASSERT_EQ returns only from this helper, not from
// the calling test.
void setModified(const std::string& path, std::int64_t seconds, long nanos = 0) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// What goes on the wire as the body: the literal text and the file bytes of every segment.
std::string bodyOf(const Response& w) {
  // Answers without a FileBody carry everything in Body.
  if (!w.File) return w.Body;
  std::string out;
  for (const auto& seg : w.File->segments) {
    out += seg.text;
    // pread reads at each segment's own offset and leaves the descriptor's position alone, so
    // segments may point anywhere in the file, in any order. A short read fails the expectation
    // and leaves zero bytes at the end of the chunk.
    std::string bytes(seg.length, '\0');
    EXPECT_EQ(::pread(w.File->fd, bytes.data(), bytes.size(), static_cast<off_t>(seg.offset)),
              static_cast<ssize_t>(seg.length));
    out += bytes;
  }
  return out;
}

// Inputs for one sendFile call. The defaults describe a plain GET of /data.txt, and tests override
// single fields with designated initializers.
struct Call {
  std::string method = "GET";
  std::string path = "/data.txt";
  HeaderList headers;
  std::string rawQuery;
  HeaderList before;  // response headers set before the file step runs
};

// Copies call into a Request and presets the 'before' headers on the response, as an earlier step
// would. It then runs sendFile with type as the declared content type. An empty type is passed
// through unchanged (see ContentTypeChoice).
Response send(const std::string& file, const Call& call, std::string_view type = kText) {
  Request r;
  r.Method = call.method;
  r.Path = call.path;
  r.RawQuery = call.rawQuery;
  r.Headers = call.headers;
  Response w;
  for (const auto& h : call.before) w.Header.set(h.name, h.value);
  sendFile(w, r, file, type);
  return w;
}

std::string headerOr(const Response& w, std::string_view name, std::string fallback = "<none>") {
  const std::string* v = w.Header.get(name);
  return v ? *v : fallback;
}

// Renders a case for failure messages, for example "GET | Range: bytes=0-9".
std::string describe(std::string method, const HeaderList& headers) {
  for (const auto& h : headers) method += " | " + h.name + ": " + h.value;
  return method;
}

class SendFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.write("data.txt", hundredBytes());
    setModified(file_, kModified, 500000000);  // a fraction the comparisons must ignore
  }
  TempDir dir_;
  std::string file_;
};

// A plain GET gets 200, with the bytes served from the descriptor rather than copied into Body.
// Last-Modified is printed in whole seconds despite the half-second stamp.
TEST_F(SendFile, WholeFile) {
  const Response w = send(file_, {});
  EXPECT_EQ(w.Status, 200);
  EXPECT_EQ(bodyOf(w), hundredBytes());
  EXPECT_EQ(headerOr(w, "Content-Length"), "100");
  EXPECT_EQ(headerOr(w, "Accept-Ranges"), "bytes");
  EXPECT_EQ(headerOr(w, "Last-Modified"), kLastModified);
  EXPECT_EQ(headerOr(w, "Content-Type"), kText);
  ASSERT_TRUE(w.File);
  EXPECT_EQ(w.File->size(), 100u);
}

// HEAD must produce the same status and the same header entries as GET. Leaving out the body is
// not sendFile's concern.
TEST_F(SendFile, HeadHasTheHeadersOfGet) {
  const Response get = send(file_, {});
  const Response head = send(file_, {.method = "HEAD"});
  EXPECT_EQ(head.Status, get.Status);
  EXPECT_EQ(head.Header.entries(), get.Header.entries());
}

struct ConditionalCase {
  const char* method;
  HeaderList headers;
  int status;
};

TEST_F(SendFile, Preconditions) {
  // Each row gives a method, the request headers and the expected status. If-Modified-Since one
  // second later still gives 304, because the file is not newer; one second earlier gives 200. The
  // older date forms parse to the same instant. Lowercase "get" and POST never get 304, while
  // If-None-Match: * on POST gives 412. An unparseable If-Modified-Since or If-Unmodified-Since is
  // ignored, but an If-Match that matches nothing fails with 412.
  const ConditionalCase cases[] = {
      {"GET", {}, 200},
      {"GET", {{"If-Modified-Since", kLastModified}}, 304},
      {"HEAD", {{"If-Modified-Since", kLastModified}}, 304},
      {"GET", {{"If-Modified-Since", kSecondLater}}, 304},
      {"GET", {{"If-Modified-Since", kSecondEarlier}}, 200},
      {"GET", {{"If-Modified-Since", "Sunday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {"GET", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {"GET", {{"If-Modified-Since", "not a date"}}, 200},
      {"POST", {{"If-Modified-Since", kLastModified}}, 200},
      {"get", {{"If-Modified-Since", kLastModified}}, 200},
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"HEAD", {{"If-None-Match", "*"}}, 304},
      {"POST", {{"If-None-Match", "*"}}, 412},
      {"GET", {{"If-None-Match", "\"abc\", *"}}, 304},
      {"GET", {{"If-None-Match", "\"abc\""}}, 200},
      {"GET", {{"If-None-Match", "W/\"abc\""}}, 200},
      // If-Modified-Since counts only without If-None-Match.
      {"GET", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kLastModified}}, 200},
      {"GET", {{"If-Match", "*"}}, 200},
      {"GET", {{"If-Match", "\"abc\", *"}}, 200},
      {"GET", {{"If-Match", "\"abc\""}}, 412},
      {"GET", {{"If-Match", "garbage"}}, 412},
      {"PUT", {{"If-Match", "\"abc\""}}, 412},
      {"GET", {{"If-Unmodified-Since", kLastModified}}, 200},
      {"GET", {{"If-Unmodified-Since", kSecondLater}}, 200},
      {"GET", {{"If-Unmodified-Since", kSecondEarlier}}, 412},
      {"GET", {{"If-Unmodified-Since", "garbage"}}, 200},
      // If-Unmodified-Since counts only without If-Match.
      {"GET", {{"If-Match", "*"}, {"If-Unmodified-Since", kSecondEarlier}}, 200},
      // A failed If-Match wins over If-None-Match.
      {"GET", {{"If-Match", "\"x\""}, {"If-None-Match", "*"}}, 412},
      {"GET", {{"If-Unmodified-Since", kSecondEarlier}, {"If-None-Match", "*"}}, 412},
      {"GET", {{"If-Unmodified-Since", kLastModified}, {"If-Modified-Since", kLastModified}}, 304},
  };
  for (const auto& c : cases) {
    const Response w = send(file_, {.method = c.method, .headers = c.headers});
    const std::string what = describe(c.method, c.headers);
    EXPECT_EQ(w.Status, c.status) << what;
    // Last-Modified is expected on every answer here, including 304 and 412.
    EXPECT_EQ(headerOr(w, "Last-Modified"), kLastModified) << what;
    if (c.status == 200) {
      EXPECT_EQ(bodyOf(w), hundredBytes()) << what;
    } else {
      // Both 304 and 412 carry no body.
      EXPECT_EQ(bodyOf(w), "") << what;
    }
    // A 304 must also drop the headers that would describe the body it does not send.
    if (c.status == 304) {
      EXPECT_FALSE(w.Header.has("Content-Type")) << what;
      EXPECT_FALSE(w.Header.has("Content-Length")) << what;
    }
  }
}

// A preset Content-Encoding is removed on 304 too, since there is no body for it to describe.
TEST_F(SendFile, NotModifiedDropsTheEncodingToo) {
  const Response w =
      send(file_, {.headers = {{"If-Modified-Since", kLastModified}}, .before = {{"Content-Encoding", "gzip"}}});
  EXPECT_EQ(w.Status, 304);
  EXPECT_FALSE(w.Header.has("Content-Encoding"));
}

struct RangeCase {
  const char* method;
  HeaderList headers;
  int status;
  std::string body;          // for 206 and 200
  const char* contentRange;  // "<none>" when absent
};

TEST_F(SendFile, SingleRanges) {
  const std::string all = hundredBytes();
  // Worked values for the 100-byte file: "bytes=-3" is the last three bytes, 97-99, giving "789";
  // an end past the file is clipped to 99. A range starting at 500 is dropped, and 3-4 is served
  // alone as a single range. Ranges apply to POST and HEAD as well.
  const RangeCase cases[] = {
      {"GET", {{"Range", "bytes=0-9"}}, 206, "0123456789", "bytes 0-9/100"},
      {"GET", {{"Range", "bytes=95-"}}, 206, "56789", "bytes 95-99/100"},
      {"GET", {{"Range", "bytes=-3"}}, 206, "789", "bytes 97-99/100"},
      {"GET", {{"Range", "bytes=90-500"}}, 206, "0123456789", "bytes 90-99/100"},
      {"HEAD", {{"Range", "bytes=0-9"}}, 206, "0123456789", "bytes 0-9/100"},
      {"POST", {{"Range", "bytes=10-11"}}, 206, "01", "bytes 10-11/100"},
      {"GET", {{"Range", "bytes=500-600,3-4"}}, 206, "34", "bytes 3-4/100"},
      // More bytes asked for than the file holds: the whole file instead.
      {"GET", {{"Range", "bytes=0-99,0-99"}}, 200, all, "<none>"},
      // If-Range holding the exact Last-Modified date lets the range through, anything else does not.
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", kLastModified}}, 206, "01", "bytes 0-1/100"},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", kSecondLater}}, 200, all, "<none>"},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}}, 200, all, "<none>"},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "garbage"}}, 200, all, "<none>"},
      // A precondition answer comes before any range.
      {"GET", {{"Range", "bytes=0-1"}, {"If-Modified-Since", kLastModified}}, 304, "", "<none>"},
  };
  for (const auto& c : cases) {
    const Response w = send(file_, {.method = c.method, .headers = c.headers});
    const std::string what = describe(c.method, c.headers);
    EXPECT_EQ(w.Status, c.status) << what;
    EXPECT_EQ(bodyOf(w), c.body) << what;
    EXPECT_EQ(headerOr(w, "Content-Range"), c.contentRange) << what;
    // Content-Length counts only the selected bytes, for example 10 for bytes=0-9.
    if (c.status != 304) {
      EXPECT_EQ(headerOr(w, "Content-Length"), std::to_string(c.body.size())) << what;
      EXPECT_EQ(headerOr(w, "Content-Type"), kText) << what;
    }
  }
}

TEST_F(SendFile, UnsatisfiableAndMalformedRanges) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"bytes=500-600", "bytes */100", "invalid range: failed to overlap\n"},
      {"bytes=100-", "bytes */100", "invalid range: failed to overlap\n"},
      {"bytes=-0", "bytes */100", "invalid range: failed to overlap\n"},
      {"bytes=9-0", "<none>", "invalid range\n"},
      {"lines=1-2", "<none>", "invalid range\n"},
      {"bytes=x", "<none>", "invalid range\n"},
  };
  for (const auto& [range, contentRange, body] : cases) {
    // A Cache-Control set beforehand must be stripped from the 416 answer, along with
    // Last-Modified and Content-Length.
    const Response w = send(file_, {.headers = {{"Range", range}}, .before = {{"Cache-Control", "max-age=60"}}});
    EXPECT_EQ(w.Status, 416) << range;
    EXPECT_EQ(headerOr(w, "Content-Range"), contentRange) << range;
    EXPECT_EQ(bodyOf(w), body) << range;
    EXPECT_EQ(headerOr(w, "X-Content-Type-Options"), "nosniff") << range;
    EXPECT_EQ(headerOr(w, "Content-Type"), kText) << range;
    EXPECT_FALSE(w.Header.has("Last-Modified")) << range;
    EXPECT_FALSE(w.Header.has("Cache-Control")) << range;
    EXPECT_FALSE(w.Header.has("Content-Length")) << range;
  }
}

// For a zero-length file, any well-formed range is ignored and the answer is 200 with an empty
// body. A malformed Range is still refused with 416.
TEST_F(SendFile, EmptyFileIgnoresRanges) {
  const std::string empty = dir_.write("empty.txt", "");
  for (const char* range : {"bytes=0-9", "bytes=-5", "bytes=5-"}) {
    const Response w = send(empty, {.headers = {{"Range", range}}});
    EXPECT_EQ(w.Status, 200) << range;
    EXPECT_EQ(headerOr(w, "Content-Length"), "0") << range;
    EXPECT_EQ(bodyOf(w), "") << range;
  }
  EXPECT_EQ(send(empty, {.headers = {{"Range", "bytes=oops"}}}).Status, 416);
}

TEST_F(SendFile, MultipartByteranges) {
  // Three parts: 0-4, 20-21 and the suffix -2, which resolves to 98-99. Blanks after commas are
  // accepted.
  const Response w = send(file_, {.headers = {{"Range", "bytes=0-4, 20-21,-2"}}});
  EXPECT_EQ(w.Status, 206);
  const std::string type = headerOr(w, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  const std::string boundary = type.substr(prefix.size());
  // The boundary differs per answer, so only its length is checked, at least 30 characters.
  EXPECT_GE(boundary.size(), 30u);
  // Each part is "--" plus the boundary, its Content-Range and Content-Type lines, a blank line
  // and the bytes. CRLF separates the parts, and the body ends with the boundary followed by "--".
  const std::string want = "--" + boundary + "\r\nContent-Range: bytes 0-4/100\r\nContent-Type: " + kText +
                           "\r\n\r\n01234"
                           "\r\n--" + boundary + "\r\nContent-Range: bytes 20-21/100\r\nContent-Type: " + kText +
                           "\r\n\r\n01"
                           "\r\n--" + boundary + "\r\nContent-Range: bytes 98-99/100\r\nContent-Type: " + kText +
                           "\r\n\r\n89"
                           "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(bodyOf(w), want);
  // Content-Length covers the whole multipart body, part headers included. The top-level answer
  // carries no Content-Range.
  EXPECT_EQ(headerOr(w, "Content-Length"), std::to_string(want.size()));
  EXPECT_FALSE(w.Header.has("Content-Range"));

  const Response again = send(file_, {.headers = {{"Range", "bytes=0-4,20-21"}}});
  // The boundary sits inside Content-Type, so two different boundaries make the two header values
  // differ.
  EXPECT_NE(headerOr(again, "Content-Type"), type) << "each answer draws its own boundary";
}

// Range sets that are too numerous or that overlap heavily get the whole file with 200. The first
// has 100 single-byte ranges; the second has three 31-byte ranges that mostly coincide.
TEST_F(SendFile, AbsurdRangeSetsGetTheWholeFile) {
  std::string many = "bytes=";
  // i mod 50 names each range 0-0 through 49-49 twice, and the string ends with a trailing comma.
  for (int i = 0; i < 100; ++i) many += std::to_string(i % 50) + "-" + std::to_string(i % 50) + ",";
  std::string overlapping = "bytes=0-30,1-31,2-32";
  for (const std::string& range : {many, overlapping}) {
    const Response w = send(file_, {.headers = {{"Range", range}}});
    EXPECT_EQ(w.Status, 200) << range;
    EXPECT_EQ(bodyOf(w), hundredBytes()) << range;
  }
}

// A request path whose last segment is exactly index.html is redirected with a relative Location
// of "./", with the raw query kept after '?'. Near misses such as xindex.html or index.htm are
// served normally.
TEST_F(SendFile, IndexHtmlRedirects) {
  const std::string index = dir_.write("docs/index.html", "<p>hi</p>");
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/docs/index.html", "", "./"},
      {"/docs/index.html", "a=1&b", "./?a=1&b"},
      {"/index.html", "", "./"},
  };
  for (const auto& [path, query, location] : cases) {
    const Response w = send(index, {.path = path, .rawQuery = query}, "text/html; charset=utf-8");
    EXPECT_EQ(w.Status, 301) << path << "?" << query;
    EXPECT_EQ(headerOr(w, "Location"), location) << path << "?" << query;
    EXPECT_EQ(bodyOf(w), "") << path;
    // A redirect answer must not hold the file open.
    EXPECT_FALSE(w.File) << path;
  }
  EXPECT_EQ(send(index, {.path = "/docs/xindex.html"}).Status, 200);
  EXPECT_EQ(send(index, {.path = "/docs/index.htm"}).Status, 200);
}

// A request path with a ".." segment is refused with 400, and a backslash counts as a separator
// too. Dots inside a segment name, as in /a..b/..c, are allowed.
TEST_F(SendFile, DotDotSegmentInTheRequestPath) {
  for (const char* path : {"/a/../data.txt", "/..", "/a\\..\\data.txt"}) {
    const Response w = send(file_, {.path = path});
    EXPECT_EQ(w.Status, 400) << path;
    EXPECT_EQ(bodyOf(w), "invalid URL path\n") << path;
  }
  EXPECT_EQ(send(file_, {.path = "/a..b/..c"}).Status, 200);
}

// A missing file, a path through a regular file and a directory all give 404; an unreadable file
// gives 403. Each error answer must remove the preset cache, encoding, validator and length
// headers, keep unrelated ones such as X-Kept, and carry the plain-text type.
TEST_F(SendFile, OpenFailures) {
  const std::string dir = dir_.mkdir("sub");
  struct Case {
    std::string path;
    int status;
    const char* body;
  };
  std::vector<Case> cases = {
      {dir_.path() + "/gone.txt", 404, "404 page not found\n"},
      {file_ + "/below", 404, "404 page not found\n"},
      {dir, 404, "404 page not found\n"},
  };
  if (::geteuid() != 0) {  // permissions do not stop root
    const std::string locked = dir_.write("locked.txt", "secret");
    ::chmod(locked.c_str(), 0);
    cases.push_back({locked, 403, "403 Forbidden\n"});
  }
  HeaderList before = {{"X-Kept", "yes"}};
  for (const char* h : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified", "Content-Length"}) {
    before.push_back({h, "stale"});
  }
  for (const auto& c : cases) {
    const Response w = send(c.path, {.before = before});
    EXPECT_EQ(w.Status, c.status) << c.path;
    EXPECT_EQ(bodyOf(w), c.body) << c.path;
    for (const char* h : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified", "Content-Length"}) {
      EXPECT_FALSE(w.Header.has(h)) << c.path << " still has " << h;
    }
    EXPECT_EQ(headerOr(w, "X-Kept"), "yes") << c.path;
    EXPECT_EQ(headerOr(w, "Content-Type"), kText) << c.path;
  }
}

// Opening a FIFO for reading with no writer would block. sendFile must answer 404 for it instead.
TEST_F(SendFile, FifoDoesNotHang) {
  const std::string fifo = dir_.path() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(send(fifo, {}).Status, 404);
}

// When the modification time is exactly the epoch, no Last-Modified is sent. If-Modified-Since
// then cannot yield 304, and If-Range cannot match even when it names the epoch itself, so the
// full file comes back with 200.
TEST_F(SendFile, NoLastModifiedForTheEpoch) {
  setModified(file_, 0);
  const Response w = send(file_, {.headers = {{"If-Modified-Since", kLastModified}, {"Range", "bytes=0-1"},
                                              {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}}});
  EXPECT_FALSE(w.Header.has("Last-Modified"));
  EXPECT_EQ(w.Status, 200) << "no time to compare with: no 304, and If-Range cannot match";
}

// Precedence: a Content-Type set before sendFile wins, then the type argument. With an empty type,
// the content is sniffed, here as HTML.
TEST_F(SendFile, ContentTypeChoice) {
  const std::string page = dir_.write("page", "<p>sniffed</p>");
  EXPECT_EQ(headerOr(send(page, {}, ""), "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(headerOr(send(page, {}, "image/png"), "Content-Type"), "image/png");
  const Response w = send(page, {.before = {{"Content-Type", "text/x-set-before"}}}, "image/png");
  EXPECT_EQ(headerOr(w, "Content-Type"), "text/x-set-before");
}

// With a Content-Encoding preset, sendFile cannot know the encoded length, so Content-Length is
// left for the writer to compute.
TEST_F(SendFile, ContentEncodingLeavesTheLengthToTheWriter) {
  const Response w = send(file_, {.before = {{"Content-Encoding", "gzip"}}});
  EXPECT_EQ(w.Status, 200);
  EXPECT_FALSE(w.Header.has("Content-Length"));
}

}  // namespace
}  // namespace kiln::http
