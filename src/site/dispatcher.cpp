#include "site/dispatcher.h"

namespace kiln::site {

// Stub until dispatch is built.
Handler handler(std::string projectDir) {
  return [](http::Response& w, http::Request&) { http::notFound(w); };
}

bool isHidden(std::string_view) { return false; }

}  // namespace kiln::site
