#pragma once

#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace kiln::site {

// The Content-Type for a file name, from the fixed extension table.
std::string_view contentTypeFor(std::string_view path);

void serveStatic(http::Response& w, const http::Request& r, const std::string& filePath);

}  // namespace kiln::site
