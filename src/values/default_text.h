#pragma once

#include <string>

#include "values/host_value.h"

namespace kiln::values {

// The default text of a value, as a YAML general mapping turns into a Lua string:
// "map[1:a 2:[x y]]". Text as it is, null as "<nil>", integers in decimal, other numbers by
// shortestNumberText, lists "[a b]", maps and general mappings "map[k:v ...]" with keys in
// ascending order (null, booleans, numbers numerically, text by bytes, then anything else).
std::string defaultText(const HostValue& v);

// The order of general-mapping keys used by defaultText.
bool defaultKeyLess(const HostValue& a, const HostValue& b);

}  // namespace kiln::values
