#include "markdown/convert.h"

#include <array>

#include "markdown/cmark_handles.h"
#include "util/strings.h"

namespace kiln::markdown {
namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && util::iequals(s.substr(0, prefix.size()), prefix);
}

// Raw HTML becomes the omitted-HTML comment and dangerous destinations become empty, in the
// tree itself, so that the renderer can then write every node as it stands. Inline HTML inside
// an image description is left alone: the renderer writes it there as escaped alt text.
void rewriteTree(cmark_node* root) {
  const std::string omitted(kRawHtmlOmitted);
  CmarkIterPtr it(cmark_iter_new(root));
  int imageDepth = 0;
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(it.get());
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HTML_BLOCK:
        cmark_node_set_literal(node, omitted.c_str());
        break;
      case CMARK_NODE_HTML_INLINE:
        if (imageDepth == 0) cmark_node_set_literal(node, omitted.c_str());
        break;
      case CMARK_NODE_IMAGE:
        imageDepth += ev == CMARK_EVENT_ENTER ? 1 : -1;
        [[fallthrough]];
      case CMARK_NODE_LINK:
        if (ev == CMARK_EVENT_ENTER) {
          const char* url = cmark_node_get_url(node);
          if (url != nullptr && isDangerousDestination(url)) cmark_node_set_url(node, "");
        }
        break;
      default:
        break;
    }
  }
}

// cmark writes XHTML void tags; raw HTML is gone and text is escaped, so every " />" left
// in the output closes a br, hr or img tag.
std::string toHtmlVoidTags(std::string_view xhtml) {
  std::string out;
  out.reserve(xhtml.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = xhtml.find(" />", pos);
    if (hit == std::string_view::npos) break;
    out.append(xhtml.substr(pos, hit - pos)).push_back('>');
    pos = hit + 3;
  }
  out.append(xhtml.substr(pos));
  return out;
}

}  // namespace

bool isDangerousDestination(std::string_view url) {
  for (std::string_view scheme : {"javascript:", "vbscript:", "file:"}) {
    if (startsWithNoCase(url, scheme)) return true;
  }
  if (!startsWithNoCase(url, "data:")) return false;
  constexpr std::string_view kImage = "data:image/";
  if (!startsWithNoCase(url, kImage)) return true;
  std::string_view rest = url.substr(kImage.size());
  for (std::string_view type : {"png;", "gif;", "jpeg;", "webp;", "svg+xml;"}) {
    if (startsWithNoCase(rest, type)) return false;
  }
  return true;
}

std::string escHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string preFallback(std::string_view input) { return "<pre>" + escHTML(input) + "</pre>"; }

std::string markdownToHTML(std::string_view input) {
  cmark_mem* mem = cmark_get_default_mem_allocator();
  CmarkParserPtr parser(cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, mem));
  if (!parser) return preFallback(input);
  cmark_parser_feed(parser.get(), input.data(), input.size());
  CmarkNodePtr root(cmark_parser_finish(parser.get()));
  if (!root) return preFallback(input);

  rewriteTree(root.get());
  // Unsafe only in cmark's sense: the rewrite above already applied this system's own rules.
  CmarkBufferPtr html(cmark_render_html(root.get(), CMARK_OPT_UNSAFE), CmarkBufferFree{mem});
  if (!html) return preFallback(input);
  return toHtmlVoidTags(html.get());
}

}  // namespace kiln::markdown
