#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
  // With TableBody::Value, a table second result that names no template, converted; Body then
  // stays empty.
  std::optional<values::HostValue> BodyValue;
};

// What a run makes of a table as the handler's second result.
enum class TableBody {
  Json,   // Body is its JSON text
  Value,  // BodyValue is the converted table, for a caller that would only read the text back
};

// Runs the script for the request in a fresh sandboxed state and converts the handler's results.
util::Result<LuaResult> runLuaScript(const std::string& scriptPath, http::Request& request,
                                     const std::string& projectDir);
util::Result<LuaResult> runLuaScript(const std::string& scriptPath, http::Request& request,
                                     const std::string& projectDir, TableBody tableBody);

// The JSON object that the JSON text of a table body reads back as, had it been written:
// nothing when the body is a list, an empty map when a number in it cannot be written (the
// body is then {}), else its entries as the text would give them back.
std::optional<values::HostMap> tableBodyObject(values::HostValue body);

}  // namespace kiln::lua
