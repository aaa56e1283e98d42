#pragma once

// Helpers shared by the built-in filters, tests, globals and methods: argument conversion
// and Jinja2's attribute paths ("address.city", "tags.0").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/builtins.h"

namespace kiln::jinja {

// An integer argument. Whole floats are accepted too, since numbers from the host are floats.
std::int64_t intArg(const Value& v, std::string_view what);

// Python's str() of an argument, keeping the markup flag (markupsafe's soft_str).
Value softStr(const Value& v);

// Lower-cases a str for case-insensitive comparisons; other values pass through.
Value ignoreCase(const Value& v);

// A dotted attribute path, each part an item name or an index.
class AttributePath {
 public:
  AttributePath() = default;
  explicit AttributePath(const Value& attribute);
  bool empty() const { return parts_.empty(); }
  // Follows the path; an Undefined step becomes `fallback` when one is given.
  Value get(const Value& item, const Value* fallback = nullptr) const;

 private:
  std::vector<Value> parts_;
};

// "age,name": one path per comma-separated attribute (an empty path gives the item itself).
std::vector<AttributePath> attributePaths(const Value& attribute);

// Python's sorted() on keys computed once per item; stable, raising when keys do not compare.
void sortByKeys(List& items, const List& keys, bool reverse);

// dict.update(mapping_or_pairs, **kwargs), as dict(), namespace() and d.update() take it.
void updateDict(Dict& d, const Args& args, std::string_view callee);

// Python's str.splitlines().
std::vector<std::string> splitLines(std::string_view s);

// The markup-safe flag carried over from `like` to a new str.
inline Value sameSafety(const Value& like, std::string s) {
  return like.isSafe() ? Value::markup(std::move(s)) : Value(std::move(s));
}

}  // namespace kiln::jinja
