#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"

namespace kiln::site {

void renderMarkdown(http::Response& w, http::Request& r, const std::string& mdPath, const std::string& projectDir);

}  // namespace kiln::site
