#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace kiln::site {

using Handler = std::function<void(http::Response&, http::Request&)>;

// The one function that answers every request of the project.
Handler handler(std::string projectDir);

// A segment of the request path begins with "_".
bool isHidden(std::string_view path);

}  // namespace kiln::site
