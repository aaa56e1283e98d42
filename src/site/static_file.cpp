#include "site/static_file.h"

namespace kiln::site {

// Stub until static files are built.
std::string_view contentTypeFor(std::string_view) { return "application/octet-stream"; }

void serveStatic(http::Response& w, const http::Request&, const std::string&) {
  http::writeError(w, 501, "not implemented");
}

}  // namespace kiln::site
