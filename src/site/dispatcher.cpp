/*
 * Maps each request path onto a project file and passes it to the renderer for its kind: template,
 * Lua script, Markdown page or static file. The path is checked before it is joined to the project
 * directory. A path that is not absolute, holds a NUL or has a hidden segment gets 404, and a ".."
 * segment gets 400. A known extension picks the renderer by name alone. Otherwise an existing file
 * is served as it is. Failing that, ".jinja2", ".lua" and ".md" are tried in that order.
 */
#include "site/dispatcher.h"

#include "site/markdown_page.h"
#include "site/script_page.h"
#include "site/static_file.h"
#include "site/template_page.h"
#include "util/path.h"

namespace kiln::site {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A ".." segment, with "/" and "\" both taken as separators.
bool hasDotDotSegment(std::string_view path) {
  std::size_t i = 0;
  // The `<=` makes the loop test the last segment too. For "a/.." it tests "a" at i 0, then ".."
  // at i 2. Then i passes the size and the loop ends.
  while (i <= path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

void dispatch(http::Response& w, http::Request& r, const std::string& projectDir) {
  const std::string& path = r.Path;
  // A path not from the origin form (a CONNECT authority) names no file. A NUL byte would cut
  // the file name short at the system call and reach a different file.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return http::notFound(w);
  // The hidden check runs first, so "/_x/.." gets 404, not 400.
  if (isHidden(path)) return http::notFound(w);
  if (hasDotDotSegment(path)) return http::writeError(w, 400, "invalid URL path");

  std::string filePath = util::joinPath(projectDir, path);
  if (path == "/") {
    std::string index = util::joinPath(projectDir, "index.jinja2");
    if (util::fileExists(index)) return renderTemplate(w, r, index, projectDir);
    return http::notFound(w);
  }
  if (endsWith(filePath, ".jinja2")) return renderTemplate(w, r, filePath, projectDir);
  if (endsWith(filePath, ".lua")) return executeLua(w, r, filePath, projectDir);
  if (endsWith(filePath, ".md")) return renderMarkdown(w, r, filePath, projectDir);
  if (util::fileExists(filePath)) return serveStatic(w, r, filePath);

  // candidate keeps filePath as its prefix, and each replace swaps only the suffix. So "/about"
  // tries about.jinja2, then about.lua, then about.md.
  std::string candidate = filePath + ".jinja2";
  if (util::fileExists(candidate)) return renderTemplate(w, r, candidate, projectDir);
  candidate.replace(filePath.size(), std::string::npos, ".lua");
  if (util::fileExists(candidate)) return executeLua(w, r, candidate, projectDir);
  candidate.replace(filePath.size(), std::string::npos, ".md");
  if (util::fileExists(candidate)) return renderMarkdown(w, r, candidate, projectDir);
  http::notFound(w);
}

}  // namespace

Handler handler(std::string projectDir) {
  return [dir = std::move(projectDir)](http::Response& w, http::Request& r) { dispatch(w, r, dir); };
}

bool isHidden(std::string_view path) {
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // The `j > i` test skips empty segments. Only the first byte of a segment counts: "/a_b" is
    // not hidden, but "/a/_b" is.
    if (j > i && path[i] == '_') return true;
    i = j + 1;
  }
  return false;
}

}  // namespace kiln::site
