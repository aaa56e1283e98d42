/*
 * Argument handling shared by the built-ins. intArg turns ints, bools and whole floats into int64
 * or raises; softStr and ignoreCase prepare values for output and comparison. AttributePath splits
 * a dotted attribute into steps that get() follows one getItem call at a time, and attributePaths
 * builds one path per comma-separated attribute. sortByKeys orders items by keys computed
 * beforehand, updateDict takes dict.update's argument forms, and splitLines breaks text on
 * Python's line-break characters.
 */
#include "jinja/filter_support.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "jinja/text_ops.h"

namespace kiln::jinja {

std::int64_t intArg(const Value& v, std::string_view what) {
  if (v.isInt() || v.isBool()) return v.asInt();
  // The magnitude bound keeps the cast inside int64: 3.0 gives 3, while 3.5 and 1e19 fall through
  // to the error.
  if (v.isFloat() && std::trunc(v.asFloat()) == v.asFloat() && std::fabs(v.asFloat()) < 9.2e18) {
    return static_cast<std::int64_t>(v.asFloat());
  }
  raise(std::string(what) + ": '" + std::string(v.typeName()) + "' object cannot be interpreted as an integer");
}

Value softStr(const Value& v) {
  // A str, markup or not, is returned as it is, so its safe flag survives; anything else becomes a
  // plain str through str().
  if (v.isString()) return v;
  return Value(v.str());
}

Value ignoreCase(const Value& v) { return v.isString() ? Value(text::lower(v.asString())) : v; }

AttributePath::AttributePath(const Value& attribute) {
  // Undefined or None leaves the path with no steps, so get() returns the item itself.
  if (attribute.isUndefined() || attribute.isNone()) return;
  // A non-str attribute, such as an int index, is a single step used as given.
  if (!attribute.isString()) {
    parts_.push_back(attribute);
    return;
  }
  for (const auto& part : text::split(attribute.asString(), ".")) {
    // An all-digit part becomes an int, so 'tags.0' indexes a list at 0 instead of looking up the
    // text '0'.
    bool digits = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    parts_.push_back(digits ? Value(static_cast<std::int64_t>(std::stoll(part))) : Value(part));
  }
}

Value AttributePath::get(const Value& item, const Value* fallback) const {
  Value v = item;
  for (const auto& part : parts_) {
    v = getItem(v, part);
    // The fallback replaces an Undefined step and the walk goes on from it, so any later steps are
    // applied to the fallback.
    if (fallback && v.isUndefined()) v = *fallback;
  }
  return v;
}

std::vector<AttributePath> attributePaths(const Value& attribute) {
  std::vector<AttributePath> paths;
  if (attribute.isString()) {
    // 'age,name' gives two paths, each of which may itself be dotted.
    for (const auto& part : text::split(attribute.asString(), ",")) paths.emplace_back(Value(part));
  } else {
    paths.emplace_back(attribute);
  }
  return paths;
}

void sortByKeys(List& items, const List& keys, bool reverse) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices keeps keys[i] paired with items[i]. A reverse sort swaps the comparison's
  // arguments instead of reversing the result, so equal keys keep their input order in both
  // directions.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return reverse ? compare(keys[b], keys[a]) < 0 : compare(keys[a], keys[b]) < 0;
  });
  List sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// More than one positional argument raises. A dict source is copied entry by entry; any other
// source must iterate to 2-element pairs. Keywords are applied last and so override: dict({'a':
// 1}, a=2) ends with a = 2.
void updateDict(Dict& d, const Args& args, std::string_view callee) {
  if (args.positional.size() > 1) {
    raise(std::string(callee) + " expected at most 1 argument, got " + std::to_string(args.positional.size()));
  }
  if (!args.positional.empty()) {
    const Value& src = args.positional[0];
    if (src.isDict()) {
      for (const auto& [k, v] : src.asDict()) d.set(k, v);
    } else {
      for (const auto& pair : iterate(src)) {
        List kv = iterate(pair);
        if (kv.size() != 2) {
          raise("dictionary update sequence element has length " + std::to_string(kv.size()) + "; 2 is required");
        }
        d.set(kv[0], kv[1]);
      }
    }
  }
  for (const auto& [k, v] : args.keywords) d.set(Value(k), v);
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> lines;
  // Works on decoded code points so multi-byte breaks such as U+2028 match. A CRLF pair counts as
  // one break, and a break at the very end adds no empty last line: 'a\r\nb\n' gives ['a', 'b'].
  std::u32string in = text::decode(s);
  std::size_t start = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    bool isBreak = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
                   c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!isBreak) continue;
    lines.push_back(text::encode(std::u32string_view(in).substr(start, i - start)));
    if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < in.size()) lines.push_back(text::encode(std::u32string_view(in).substr(start)));
  return lines;
}

}  // namespace kiln::jinja
