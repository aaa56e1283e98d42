#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "http/request.h"
#include "util/error.h"
#include "values/host_value.h"

namespace kiln::lua {

// The outcome of one script run; host values only, valid after the state is closed.
struct LuaResult {
  std::int64_t StatusCode = 200;
  std::string Body;
  std::string ContentType;
  std::map<std::string, std::string> Headers;
  std::string TemplateName;
  values::HostMap TemplateContext;
};

// Runs the script for the request in a fresh sandboxed state and converts the handler's results.
util::Result<LuaResult> runLuaScript(const std::string& scriptPath, http::Request& request,
                                     const std::string& projectDir);

}  // namespace kiln::lua
