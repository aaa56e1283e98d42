// Methods of str, list and dict values (`"a b".split()`, `d.items()`), chosen by the receiver's kind.

#include <array>

#include "jinja/builtins.h"

namespace kiln::jinja {

namespace {

Value strUpper(Context&, const Value& self, Args& args) {
  args.bind("upper", {}, nullptr);
  std::string s = self.asString();
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return Value(std::move(s));
}

Value dictItems(Context&, const Value& self, Args& args) {
  args.bind("items", {}, nullptr);
  List items;
  items.reserve(self.asDict().size());
  for (const auto& [k, v] : self.asDict()) items.push_back(Value::tuple({k, v}));
  return Value::list(std::move(items));
}

constexpr std::array kStrMethods = {Method{"upper", strUpper}};
constexpr std::array kDictMethods = {Method{"items", dictItems}};

template <class Table>
const Method* findIn(const Table& table, std::string_view name) {
  for (const auto& m : table) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

}  // namespace

const Method* findMethod(const Value& self, std::string_view name) {
  switch (self.kind()) {
    case Value::Kind::Str:
      return findIn(kStrMethods, name);
    case Value::Kind::Dict:
      return findIn(kDictMethods, name);
    default:
      return nullptr;
  }
}

}  // namespace kiln::jinja
