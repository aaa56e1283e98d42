// Built-in filters, looked up by name when a template is compiled.

#include <algorithm>
#include <array>

#include "jinja/builtins.h"

namespace kiln::jinja {

namespace {

// default(value, default_value='', boolean=false)
Value filterDefault(Context&, const Value& input, Args& args) {
  Value p[2] = {Value(""), Value(false)};
  args.bind("default", {"default_value", "boolean"}, p);
  if (input.isUndefined() || (p[1].truthy() && !input.truthy())) return p[0];
  return input;
}

Value filterLength(Context&, const Value& input, Args& args) {
  args.bind("length", {}, nullptr);
  return Value(static_cast<std::int64_t>(length(input)));
}

Value filterUpper(Context&, const Value& input, Args& args) {
  args.bind("upper", {}, nullptr);
  std::string s = input.str();
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return input.isSafe() ? Value::markup(std::move(s)) : Value(std::move(s));
}

// Sorted by name for the binary search below.
constexpr std::array kFilters = {
    Filter{"count", filterLength},
    Filter{"d", filterDefault},
    Filter{"default", filterDefault},
    Filter{"length", filterLength},
    Filter{"upper", filterUpper},
};

}  // namespace

const Filter* findFilter(std::string_view name) {
  auto it = std::lower_bound(kFilters.begin(), kFilters.end(), name,
                             [](const Filter& f, std::string_view n) { return f.name < n; });
  return (it != kFilters.end() && it->name == name) ? &*it : nullptr;
}

}  // namespace kiln::jinja
