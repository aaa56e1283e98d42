#include "site/markdown_page.h"

namespace kiln::site {

// Stub until Markdown pages are built.
void renderMarkdown(http::Response& w, http::Request&, const std::string&, const std::string&) {
  http::writeError(w, 501, "not implemented");
}

}  // namespace kiln::site
