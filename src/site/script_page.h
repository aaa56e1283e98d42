/*
 * Declares the handler that answers a request with a project's Lua script.
 */
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"

namespace kiln::site {

void executeLua(http::Response& w, http::Request& r, const std::string& luaPath, const std::string& projectDir);

}  // namespace kiln::site
