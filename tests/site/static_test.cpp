#include "site/static_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiln::site {
namespace {

using testing::TempDir;

TEST(ContentTypeFor, ExtensionTable) {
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
  for (const char* name : {"a..b.css", "x../f.txt", "..hidden", "f.."}) {
    const std::string file = dir.write(name, "body");
    const http::Response w = serve(file, std::string("/") + name);
    EXPECT_EQ(w.Status, 403) << name;
    EXPECT_EQ(w.Body, "Forbidden\n") << name;
    EXPECT_FALSE(w.File) << name;
    EXPECT_EQ(*w.Header.get("Content-Type"), "text/plain; charset=utf-8") << name;
  }
}

TEST(ServeStatic, SendsTheFileWithTheTableType) {
  TempDir dir;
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
  const http::Response w = serve(dir.path() + "//a/./b.txt", "/a/b.txt");
  EXPECT_EQ(w.Status, 200);
  EXPECT_EQ(*w.Header.get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace kiln::site
