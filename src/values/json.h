#pragma once

#include <string>
#include <string_view>

#include "util/error.h"
#include "values/host_value.h"

namespace kiln::values {

// Reads exactly one JSON value. Errors: "unexpected end of JSON input",
// "invalid character 'x' after top-level value", "exceeded max depth", ...
util::Result<HostValue> parseJson(std::string_view text);

// Writes compact JSON with HTML-safe escapes and sorted keys. Fails only for NaN and the
// infinities: "json: unsupported value: NaN".
util::Result<std::string> writeJson(const HostValue& value);

}  // namespace kiln::values
