/*
 * Serves a project file as it is, with a Content-Type chosen only from the file name's extension
 * through a fixed table. An unknown extension gets application/octet-stream. The path is cleaned
 * first and refused with 403 if it still contains "..". Then the type is set on the response, and
 * the sending is left to sendFile.
 */
#include "site/static_file.h"

#include <utility>

#include "http/file_send.h"
#include "util/path.h"
#include "util/strings.h"

namespace kiln::site {
namespace {

// The whole table: the content is never inspected to guess a type.
constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "application/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".pdf", "application/pdf"},
};

// From the last "." to the end, unless a "/" comes first scanning back ("archive.tar.gz" gives ".gz").
std::string_view extensionOf(std::string_view path) {
  // find_last_of stops at whichever of '/' or '.' comes last. So "dir.d/file" has no extension,
  // and "/x/.bashrc" gives ".bashrc".
  const std::size_t at = path.find_last_of("/.");
  if (at == std::string_view::npos || path[at] != '.') return {};
  return path.substr(at);
}

}  // namespace

std::string_view contentTypeFor(std::string_view path) {
  // The extension is lower-cased before the lookup, so "PHOTO.JPG" matches ".jpg" and gets
  // image/jpeg.
  const std::string ext = util::toLowerAscii(extensionOf(path));
  for (const auto& [known, type] : kContentTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

void serveStatic(http::Response& w, const http::Request& r, const std::string& filePath) {
  const std::string path = util::cleanPath(filePath);
  if (path.find("..") != std::string::npos) {
    http::writeError(w, 403, "Forbidden");
    return;
  }
  const std::string_view type = contentTypeFor(path);
  w.Header.set("Content-Type", std::string(type));
  http::sendFile(w, r, path, type);
}

}  // namespace kiln::site
