/*
 * Tests static file serving. contentTypeFor maps the final extension of a path, in any letter
 * case, to a type from a fixed table, and anything else gets octet-stream. serveStatic is called
 * directly to check refusals, the type it sets and the file it attaches. A second fixture runs the
 * real server over a temporary directory. It checks index.html redirects, whole-file headers,
 * HEAD, conditional requests, single and multipart byte ranges, and that a mebibyte file arrives
 * byte for byte.
 */
#include "site/static_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace kiln::site {
namespace {

using testing::TempDir;

TEST(ContentTypeFor, ExtensionTable) {
  // Only the last extension after the final slash counts, so "tar.gz", "css.", "html.bak" and an
  // extension on a directory all give octet-stream. Extensions not in the table, such as htm and
  // xml, also give octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/p/a.html", "text/html; charset=utf-8"},
      {"/p/a.css", "text/css; charset=utf-8"},
      {"/p/a.js", "application/javascript; charset=utf-8"},
      {"/p/a.json", "application/json; charset=utf-8"},
      {"/p/a.txt", "text/plain; charset=utf-8"},
      {"/p/a.png", "image/png"},
      {"/p/LOGO.PNG", "image/png"},
      {"/p/a.jpg", "image/jpeg"},
      {"/p/a.JPEG", "image/jpeg"},
      {"/p/a.gif", "image/gif"},
      {"/p/a.svg", "image/svg+xml"},
      {"/p/favicon.ico", "image/x-icon"},
      {"/p/a.pdf", "application/pdf"},
      {"/p/archive.tar.gz", "application/octet-stream"},
      {"/p/README", "application/octet-stream"},
      {"/p/notes.htm", "application/octet-stream"},
      {"/p/a.xml", "application/octet-stream"},
      {"/p/a.webp", "application/octet-stream"},
      {"/p/a.mjs", "application/octet-stream"},
      {"/p/a.woff2", "application/octet-stream"},
      {"/p/.profile", "application/octet-stream"},
      {"/p/.txt", "text/plain; charset=utf-8"},  // a dot file's whole name is its extension
      {"/p.css/README", "application/octet-stream"},
      {"/p/a.css.", "application/octet-stream"},
      {"/p/a.html.bak", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << "path: " << path;
}

// Builds a GET request for the given URL path and serves the given file on disk; the two paths are
// passed separately.
http::Response serve(const std::string& file, std::string requestPath) {
  http::Request r;
  r.Method = "GET";
  r.Path = std::move(requestPath);
  http::Response w;
  serveStatic(w, r, file);
  return w;
}

TEST(ServeStatic, RefusesTwoDotsAnywhereInThePath) {
  TempDir dir;
  // Each name is a real file containing "..", though never as a whole path segment, and each one
  // is still refused.
  for (const char* name : {"a..b.css", "x../f.txt", "..hidden", "f.."}) {
    const std::string file = dir.write(name, "body");
    const http::Response w = serve(file, std::string("/") + name);
    EXPECT_EQ(w.Status, 403) << name;
    EXPECT_EQ(w.Body, "Forbidden\n") << name;
    // No file is attached to a refused response.
    EXPECT_FALSE(w.File) << name;
    EXPECT_EQ(*w.Header.get("Content-Type"), "text/plain; charset=utf-8") << name;
  }
}

TEST(ServeStatic, SendsTheFileWithTheTableType) {
  TempDir dir;
  // The content is 15 bytes, which is the size the attached file reports.
  const std::string file = dir.write("img/LOGO.PNG", "\x89PNG not really");
  const http::Response w = serve(file, "/img/LOGO.PNG");
  EXPECT_EQ(w.Status, 200);
  EXPECT_EQ(*w.Header.get("Content-Type"), "image/png");
  ASSERT_TRUE(w.File);
  EXPECT_EQ(w.File->size(), 15u);

  // The content is never looked at: HTML in a file without a known extension stays octet-stream.
  const std::string page = dir.write("page.htm", "<html><p>x</p></html>");
  EXPECT_EQ(*serve(page, "/page.htm").Header.get("Content-Type"), "application/octet-stream");
}

TEST(ServeStatic, UncleanPathIsCleanedFirst) {
  TempDir dir;
  const std::string file = dir.write("a/b.txt", "b");
  // The file path contains a doubled slash and "./", yet the file is served with the .txt type.
  const http::Response w = serve(dir.path() + "//a/./b.txt", "/a/b.txt");
  EXPECT_EQ(w.Status, 200);
  EXPECT_EQ(*w.Header.get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace kiln::site

// Through the real server on a loopback port, reached by the program's own dispatch.
namespace kiln::site {
namespace {

using testing::HttpResponse;
using testing::TestServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Ten copies of "0123456789", so the byte at offset n is the digit n % 10; for example, range
// 50-51 is "01".
std::string hundredBytes() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += "0123456789";
  return s;
}

// Generates the same 1 << 20 = 1048576 bytes on every call, so tests can regenerate the expected
// content. Each byte is the low byte of the state after one xorshift step with shifts 13, 17 and
// 5.
std::string mebibyte() {
  std::string s(1 << 20, '\0');
  std::uint32_t x = 2463534242u;  // xorshift: every byte value, no pattern a short copy could fake
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string field(const HttpResponse& res, std::string_view name) {
  const std::string* v = res.header(name);
  return v ? *v : "<none>";
}

class StaticServer : public ::testing::Test {
 protected:
  StaticServer() {
    dir_.write("LOGO.PNG", "\x89PNG\r\n\x1a\n");
    dir_.write("archive.tar.gz", "\x1f\x8b\x08");
    dir_.write("README", "read me");
    dir_.write("notes.htm", "<p>notes</p>");
    dir_.write("a..b.css", "body{}");
    dir_.write("docs/index.html", "<p>docs</p>");
    dir_.write("hundred.txt", hundredBytes());
    dir_.write("big.bin", mebibyte());
    // The server starts only after every file is written, and it lives behind a unique_ptr so it
    // can be created in the constructor body.
    server_ = std::make_unique<TestServer>(dir_.path());
  }

  // Unlike get(), this helper allows any method and extra request headers.
  HttpResponse request(std::string_view method, std::string_view target, const Headers& headers = {}) {
    return testing::httpRequest(server_->port(), method, target, headers);
  }

  TempDir dir_;
  std::unique_ptr<TestServer> server_;
};

// Through the real server the same table types apply, and ".." in the name is still refused with a
// plain-text 403.
TEST_F(StaticServer, TypesAndRefusals) {
  const std::tuple<const char*, int, const char*, const char*> cases[] = {
      {"/LOGO.PNG", 200, "image/png", "\x89PNG\r\n\x1a\n"},
      {"/archive.tar.gz", 200, "application/octet-stream", "\x1f\x8b\x08"},
      {"/README", 200, "application/octet-stream", "read me"},
      {"/notes.htm", 200, "application/octet-stream", "<p>notes</p>"},
      {"/a..b.css", 403, "text/plain; charset=utf-8", "Forbidden\n"},
  };
  for (const auto& [target, status, type, body] : cases) {
    const HttpResponse res = server_->get(target);
    EXPECT_EQ(res.status, status) << target;
    EXPECT_EQ(field(res, "Content-Type"), type) << target;
    EXPECT_EQ(res.body, body) << target;
  }
}

// index.html answers 301 with a relative Location of "./", keeps the query string unchanged, and
// has an empty body.
TEST_F(StaticServer, IndexHtmlRedirectsToItsDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/docs/index.html", "./"},
      {"/docs/index.html?lang=en&x", "./?lang=en&x"},
  };
  for (const auto& [target, location] : cases) {
    const HttpResponse res = server_->get(target);
    EXPECT_EQ(res.status, 301) << target;
    EXPECT_EQ(field(res, "Location"), location) << target;
    EXPECT_EQ(res.body, "") << target;
  }
}

TEST_F(StaticServer, WholeFileHeadersAndHead) {
  const HttpResponse get = server_->get("/hundred.txt");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, hundredBytes());
  // 100 matches the hundred-byte file.
  EXPECT_EQ(field(get, "Content-Length"), "100");
  EXPECT_EQ(field(get, "Accept-Ranges"), "bytes");
  EXPECT_NE(field(get, "Last-Modified"), "<none>");

  const HttpResponse head = request("HEAD", "/hundred.txt");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD carries exactly the same four headers as GET but no body.
  for (const char* name : {"Content-Type", "Content-Length", "Accept-Ranges", "Last-Modified"}) {
    EXPECT_EQ(field(head, name), field(get, name)) << name;
  }

  // The method plays no part.
  const HttpResponse post = request("POST", "/hundred.txt");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, hundredBytes());
}

TEST_F(StaticServer, IfModifiedSinceGivesNotModified) {
  const std::string lastModified = field(server_->get("/hundred.txt"), "Last-Modified");
  // Sending back the file's own Last-Modified gets a 304 with no body, no Content-Type and no
  // Content-Length.
  const HttpResponse res = request("GET", "/hundred.txt", {{"If-Modified-Since", lastModified}});
  EXPECT_EQ(res.status, 304);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(field(res, "Content-Type"), "<none>");
  EXPECT_EQ(field(res, "Content-Length"), "<none>");
}

TEST_F(StaticServer, Ranges) {
  // Range ends are inclusive, so 0-9 is 10 bytes.
  const HttpResponse first = request("GET", "/hundred.txt", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(field(first, "Content-Range"), "bytes 0-9/100");
  EXPECT_EQ(field(first, "Content-Length"), "10");
  EXPECT_EQ(first.body, "0123456789");

  const HttpResponse beyond = request("GET", "/hundred.txt", {{"Range", "bytes=500-600"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(field(beyond, "Content-Range"), "bytes */100");
  EXPECT_EQ(field(beyond, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(beyond.body.empty());

  // A suffix range "-100" selects the last 100 bytes, taken here from the mebibyte file.
  const HttpResponse tail = request("GET", "/big.bin", {{"Range", "bytes=-100"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, mebibyte().substr((1 << 20) - 100));
}

TEST_F(StaticServer, MultipartByteranges) {
  // Two ranges produce a multipart body whose boundary is read from the Content-Type. Each part
  // carries its own Content-Range and the file's type, framed by CR LF, and the body ends with the
  // closing "--boundary--".
  const HttpResponse res = request("GET", "/hundred.txt", {{"Range", "bytes=0-2,50-51"}});
  ASSERT_EQ(res.status, 206);
  const std::string type = field(res, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  const std::string b = type.substr(prefix.size());
  EXPECT_EQ(res.body, "--" + b + "\r\nContent-Range: bytes 0-2/100\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n012" +
                          "\r\n--" + b + "\r\nContent-Range: bytes 50-51/100\r\nContent-Type: text/plain; charset=utf-8" +
                          "\r\n\r\n01\r\n--" + b + "--\r\n");
  // Content-Length must count the whole multipart body.
  EXPECT_EQ(field(res, "Content-Length"), std::to_string(res.body.size()));
}

TEST_F(StaticServer, LargeFileArrivesIntact) {
  const HttpResponse res = server_->get("/big.bin");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(field(res, "Content-Length"), std::to_string(1 << 20));
  // Compared with == so that a failure prints only the size, not a mebibyte of bytes.
  EXPECT_TRUE(res.body == mebibyte()) << "body of " << res.body.size() << " bytes differs";
}

}  // namespace
}  // namespace kiln::site
