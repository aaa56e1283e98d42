/*
 * Renders a HostValue as default text, in the bracketed style "[a b]" and "map[k:v ...]", and
 * orders map keys for that text. appendDefault recurses through lists and maps, and sends both map
 * kinds through appendEntries, which sorts key/value pointer pairs with defaultKeyLess before
 * writing them. defaultKeyLess ranks keys by kind and compares keys beyond text by their rendered
 * text, which recurses back into defaultText.
 */
#include "values/default_text.h"

#include <algorithm>
#include <vector>

#include "values/number_text.h"

namespace kiln::values {

namespace {

void appendDefault(std::string& out, const HostValue& v);

// entries is taken by value so it can be sorted in place; stable_sort leaves keys that compare
// equal, such as two nulls, in the map's own order.
void appendEntries(std::string& out, std::vector<std::pair<const HostValue*, const HostValue*>> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return defaultKeyLess(*a.first, *b.first); });
  out.append("map[");
  bool first = true;
  for (const auto& [k, v] : entries) {
    if (!first) out.push_back(' ');
    first = false;
    appendDefault(out, *k);
    out.push_back(':');
    appendDefault(out, *v);
  }
  out.push_back(']');
}

void appendDefault(std::string& out, const HostValue& v) {
  switch (v.kind()) {
    case HostValue::Kind::Null:
      out.append("<nil>");
      break;
    case HostValue::Kind::Boolean:
      out.append(v.asBool() ? "true" : "false");
      break;
    case HostValue::Kind::Number:
      out.append(shortestNumberText(v.asNumber()));
      break;
    case HostValue::Kind::Integer:
      out.append(std::to_string(v.asInteger()));
      break;
    case HostValue::Kind::String:
      out.append(v.asString());
      break;
    case HostValue::Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const HostValue& e : v.asList()) {
        if (!first) out.push_back(' ');
        first = false;
        appendDefault(out, e);
      }
      out.push_back(']');
      break;
    }
    case HostValue::Kind::Map: {
      // Keys are text and the map is already byte-ordered; the sort below keeps that order.
      std::vector<HostValue> keys;
      // Text keys are copied into HostValues so plain maps can share appendEntries with general
      // maps; keys is filled completely before any pointer into it is taken, so no reallocation
      // can move the elements those pointers refer to.
      keys.reserve(v.asMap().size());
      for (const auto& [k, _] : v.asMap()) keys.emplace_back(k);
      std::vector<std::pair<const HostValue*, const HostValue*>> entries;
      std::size_t i = 0;
      // This second pass walks the map in the same order as the first, so keys[i] pairs with the
      // i-th value.
      for (const auto& [_, val] : v.asMap()) entries.emplace_back(&keys[i++], &val);
      appendEntries(out, std::move(entries));
      break;
    }
    case HostValue::Kind::GeneralMap: {
      std::vector<std::pair<const HostValue*, const HostValue*>> entries;
      for (const auto& [k, val] : v.asGeneralMap()) entries.emplace_back(&k, &val);
      appendEntries(out, std::move(entries));
      break;
    }
  }
}

// Rank of a key's kind: null, booleans, numbers (integer and double together), text, the rest.
int kindRank(const HostValue& v) {
  switch (v.kind()) {
    case HostValue::Kind::Null:
      return 0;
    case HostValue::Kind::Boolean:
      return 1;
    case HostValue::Kind::Number:
    case HostValue::Kind::Integer:
      return 2;
    case HostValue::Kind::String:
      return 3;
    default:
      return 4;
  }
}

}  // namespace

bool defaultKeyLess(const HostValue& a, const HostValue& b) {
  int ra = kindRank(a), rb = kindRank(b);
  if (ra != rb) return ra < rb;
  switch (ra) {
    case 0:
      // All nulls compare equal.
      return false;
    case 1:
      // false sorts before true.
      return !a.asBool() && b.asBool();
    case 2: {
      // Two integers compare exactly; a mixed pair compares as doubles, so 3 and 3.0 count as
      // equal and keep their map order, and integers beyond 2^53 may lose precision.
      if (a.isInteger() && b.isInteger()) return a.asInteger() < b.asInteger();
      double x = a.isInteger() ? static_cast<double>(a.asInteger()) : a.asNumber();
      double y = b.isInteger() ? static_cast<double>(b.asInteger()) : b.asNumber();
      return x < y;
    }
    case 3:
      return a.asString() < b.asString();  // std::string compares bytes as unsigned
    default:
      // Lists, maps and other kinds compare by their rendered text, so [1 2] sorts before [2].
      return defaultText(a) < defaultText(b);
  }
}

std::string defaultText(const HostValue& v) {
  std::string out;
  appendDefault(out, v);
  return out;
}

}  // namespace kiln::values
