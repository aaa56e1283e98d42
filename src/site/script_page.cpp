/*
 * Runs a Lua script for a request and turns its result into the response. A script can name a
 * template, which is rendered with the script's context and sent as HTML. Otherwise it supplies a
 * body and an optional content type directly. In both cases its headers and status code are copied
 * over. A script failure, or a status code outside 100..999, gives 500.
 */
#include "site/script_page.h"

#include "lua/file_io.h"
#include "lua/run.h"
#include "site/template_page.h"
#include "util/path.h"

namespace kiln::site {
namespace {

void copyHeaders(http::Response& w, const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) w.Header.set(name, value);
}

// The template a script names, relative to the project even with a leading "/"; "" when the
// name leads outside the project.
std::string templatePath(const std::string& name, const std::string& projectDir) {
  // The joined path is kept only if isWithin places it under the cleaned project directory.
  // Otherwise the empty result tells the caller to answer 404.
  std::string path = util::joinPath(projectDir, util::cleanPath(name));
  return util::isWithin(path, util::cleanPath(projectDir)) ? path : std::string();
}

}  // namespace

void executeLua(http::Response& w, http::Request& r, const std::string& luaPath, const std::string& projectDir) {
  auto run = lua::runLuaScript(luaPath, r, projectDir);
  if (!run) {
    http::writeError(w, 500, "Script error: " + run.error().message);
    return;
  }
  lua::LuaResult& result = *run;
  // A status line carries three digits; anything else cannot be sent.
  if (result.StatusCode < 100 || result.StatusCode > 999) {
    http::writeError(w, 500, "Script error: invalid status code " + std::to_string(result.StatusCode));
    return;
  }

  if (!result.TemplateName.empty()) {
    const std::string path = templatePath(result.TemplateName, projectDir);
    // A path outside the project and a missing file both get 404, with the name as the script
    // wrote it.
    if (path.empty() || !util::fileExists(path)) {
      http::writeError(w, 404, "Template not found: " + result.TemplateName);
      return;
    }
    // Reading the file first turns an unreadable template into a 500 with the reader's message,
    // before rendering starts. The bytes read are discarded.
    if (auto readable = lua::readWholeFile(path); !readable) {
      http::writeError(w, 500, "Template error: " + readable.error().message);
      return;
    }
    auto page = renderJinja(path, r, &result.TemplateContext);
    if (!page) {
      http::writeError(w, 500, "Template error: " + page.error().message);
      return;
    }
    copyHeaders(w, result.Headers);
    // This is set after the script's headers, so it overrides any Content-Type the script gave for
    // a template page.
    w.Header.set("Content-Type", "text/html; charset=utf-8");
    w.Status = static_cast<int>(result.StatusCode);
    w.Body = std::move(*page);
    return;
  }

  copyHeaders(w, result.Headers);
  // Without a template, the script's ContentType overrides a copied header only when it is not
  // empty.
  if (!result.ContentType.empty()) w.Header.set("Content-Type", result.ContentType);
  w.Status = static_cast<int>(result.StatusCode);
  w.Body = std::move(result.Body);
}

}  // namespace kiln::site
