#include "site/script_page.h"

namespace kiln::site {

// Stub until script pages are built.
void executeLua(http::Response& w, http::Request&, const std::string&, const std::string&) {
  http::writeError(w, 501, "not implemented");
}

}  // namespace kiln::site
