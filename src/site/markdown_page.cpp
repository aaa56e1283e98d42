/*
 * Renders a Markdown file as a page. The file is read and its annotation names a layout and a
 * block. The body is converted to HTML. A child template that extends the layout and fills that
 * block with the HTML is then compiled and rendered in the request context. Failures map to status
 * codes in this order: unreadable file 404, no annotation 400, missing layout 404, compile or
 * render error 500.
 */
#include "site/markdown_page.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "jinja/jinja.h"
#include "markdown/annotation.h"
#include "markdown/convert.h"
#include "site/template_page.h"
#include "util/path.h"

namespace kiln::site {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

util::Error systemError(const std::string& what) { return util::makeError(what + ": " + std::strerror(errno)); }

// The child template: the layout's extends line, then the annotation's block holding the HTML.
std::string childTemplate(const markdown::Annotation& a, const std::string& html) {
  std::string child;
  child.reserve(html.size() + a.Template.size() + a.Block.size() + 64);
  child.append("{% extends \"").append(a.Template).append(".jinja2\" %}\n\n");
  child.append("{% block ").append(a.Block).append(" %}\n");
  child.append(html);
  child.append("\n{% endblock %}");
  return child;
}

// ".md_dyn_" and the layout's base name with every "." as "_": _base.jinja2 gives
// .md_dyn__base_jinja2.jinja2.
std::string childTemplateName(const std::string& templatePath) {
  // When there is no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  std::string base = templatePath.substr(templatePath.rfind('/') + 1);
  for (char& c : base) {
    if (c == '.') c = '_';
  }
  return ".md_dyn_" + base + ".jinja2";
}

}  // namespace

util::Result<std::string> readMarkdownFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  // systemError reads errno, so it must run right after the failing call, before anything else can
  // change errno.
  if (!f) return systemError("open " + path);
  std::string content;
  char buf[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) content.append(buf, n);
  // A directory opens but does not read (EISDIR).
  if (std::ferror(f.get())) return systemError("read " + path);
  return content;
}

util::Result<std::string> renderMarkdownTemplate(const std::string& templateContent, const std::string& templatePath,
                                                 http::Request& r) {
  values::HostMap context = buildRequestContext(r, nullptr);
  const std::string layoutDir = util::dirName(templatePath);
  // Naming the child as if it lay in the layout's directory gives the compiler a path next to the
  // layout. This happens even though nothing is written to disk.
  auto tmpl = jinja::compileString(templateContent, layoutDir + "/" + childTemplateName(templatePath));
  if (!tmpl) return util::wrapError("parsing template", tmpl.error());
  // The child is the page being rendered, so includes in the layout resolve next to the layout.
  auto text = jinja::render(*tmpl, context, layoutDir);
  if (!text) return util::wrapError("executing template", text.error());
  return std::move(*text);
}

void renderMarkdown(http::Response& w, http::Request& r, const std::string& mdPath, const std::string& projectDir) {
  auto content = readMarkdownFile(mdPath);
  if (!content) {
    // Every read failure, including a directory, gets 404. The system error text is not sent.
    http::writeError(w, 404, "Markdown not found");
    return;
  }
  markdown::Annotation a = markdown::parseAnnotation(*content);
  if (a.Template.empty()) {
    http::writeError(w, 400, "Missing template annotation. Add <!-- _template:block --> to your Markdown.");
    return;
  }
  const std::string html = markdown::markdownToHTML(a.Body);
  const std::string layoutPath = markdown::resolveTemplateName(a.Template, projectDir);
  if (!util::fileExists(layoutPath)) {
    http::writeError(w, 404, "Template " + a.Template + " not found");
    return;
  }
  auto page = renderMarkdownTemplate(childTemplate(a, html), layoutPath, r);
  if (!page) {
    // The text reads "Template error: parsing template: …" or "Template error: executing template:
    // …", from the wraps in renderMarkdownTemplate.
    http::writeError(w, 500, "Template error: " + page.error().message);
    return;
  }
  w.Status = 200;
  w.Header.set("Content-Type", "text/html; charset=utf-8");
  w.Body = std::move(*page);
}

}  // namespace kiln::site
