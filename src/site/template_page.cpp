#include "site/template_page.h"

namespace kiln::site {

// Stubs until template pages are built.
values::HostMap buildRequestContext(http::Request&, const values::HostMap*) { return {}; }

util::Result<std::string> renderJinja(const std::string&, http::Request&, const values::HostMap*) {
  return util::makeError("not implemented");
}

std::optional<values::HostMap> loadTemplateData(const std::string&, http::Request&, const std::string&) {
  return std::nullopt;
}

void renderTemplate(http::Response& w, http::Request&, const std::string&, const std::string&) {
  http::writeError(w, 501, "not implemented");
}

}  // namespace kiln::site
