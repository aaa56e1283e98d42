// Global functions that every template sees unless its context shadows them.

#include "jinja/builtins.h"

namespace kiln::jinja {

namespace {

// range([start,] stop[, step])
Value globalRange(Context&, Args& args, const Value&) {
  if (!args.keywords.empty()) raise("range() takes no keyword arguments");
  const auto& p = args.positional;
  if (p.empty() || p.size() > 3) raise("range expected 1 to 3 arguments, got " + std::to_string(p.size()));
  for (const auto& v : p) {
    if (!v.isInt() && !v.isBool()) raise("'" + std::string(v.typeName()) + "' object cannot be interpreted as an integer");
  }
  std::int64_t start = p.size() > 1 ? p[0].asInt() : 0;
  std::int64_t stop = p.size() > 1 ? p[1].asInt() : p[0].asInt();
  std::int64_t step = p.size() > 2 ? p[2].asInt() : 1;
  if (step == 0) raise("range() arg 3 must not be zero");
  List items;
  for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) items.emplace_back(i);
  return Value::list(std::move(items));
}

}  // namespace

Value findGlobal(std::string_view name) {
  if (name == "range") return Value(std::make_shared<Function>("range", globalRange));
  return Value();
}

}  // namespace kiln::jinja
