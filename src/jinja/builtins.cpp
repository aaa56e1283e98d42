/*
 * Resolves `x.name` and `x[key]` on template values. getAttr dispatches on the value's kind: an
 * object is asked for its own attribute, while a dict, str, list or tuple first tries a built-in
 * method from findMethod, wrapped with its receiver as a BoundMethod so the template can call it
 * later. getItem handles list, tuple and str indices and dict keys, and falls back to getAttr for
 * a str key that finds nothing, so `s['upper']` can still reach the method. Lookups that find
 * nothing return Undefined instead of raising.
 */
#include "jinja/builtins.h"

namespace kiln::jinja {

namespace {

// `"abc".upper` read without calling it: the method with its receiver.
class BoundMethod : public Object {
 public:
  // Keeps its own Value of the receiver; call hands it to the method's function together with the
  // caller's arguments and context.
  BoundMethod(const Method* method, Value self) : method_(method), self_(std::move(self)) {}
  std::string_view typeName() const override { return "builtin_function_or_method"; }
  bool callable() const override { return true; }
  Value call(Context& ctx, Args& args) override { return method_->fn(ctx, self_, args); }
  std::string repr() const override {
    return "<built-in method " + std::string(method_->name) + " of " + std::string(self_.typeName()) + " object>";
  }

 private:
  const Method* method_;
  Value self_;
};

// An out-of-range index gives Undefined instead of raising, and a negative index is shifted by the
// length once: on a 3-element list, -1 becomes 2, while -4 stays negative and gives Undefined. A
// str is indexed by the elements utf8Chars returns, not by bytes.
Value indexSequence(const Value& seq, std::int64_t i) {
  if (seq.isString()) {
    auto chars = utf8Chars(seq.asString());
    auto n = static_cast<std::int64_t>(chars.size());
    if (i < 0) i += n;
    if (i < 0 || i >= n) return Value();
    return Value(chars[static_cast<std::size_t>(i)]);
  }
  const List& l = seq.asList();
  auto n = static_cast<std::int64_t>(l.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) return Value();
  return l[static_cast<std::size_t>(i)];
}

}  // namespace

std::optional<Value> getMethod(const Value& self, std::string_view name) {
  const Method* m = findMethod(self, name);
  if (!m) return std::nullopt;
  return Value(std::make_shared<BoundMethod>(m, self));
}

Value getAttr(const Value& obj, std::string_view name) {
  switch (obj.kind()) {
    case Value::Kind::Object:
      return obj.asObject().getAttr(name);
    case Value::Kind::Dict: {
      // For a dict, a method wins over a key of the same name: `d.items` is the method even when
      // the dict has an 'items' key, while `d['items']` finds the key first in getItem.
      if (auto m = getMethod(obj, name)) return *m;
      const Value* v = obj.asDict().find(name);
      return v ? *v : Value();
    }
    case Value::Kind::Tuple:
      // groupby's (grouper, list) pairs answer to those names, as Jinja2's named tuple does.
      if (obj.asList().size() == 2 && (name == "grouper" || name == "list")) return obj.asList()[name == "list"];
      [[fallthrough]];
    case Value::Kind::Str:
    case Value::Kind::List:
      if (auto m = getMethod(obj, name)) return *m;
      return Value();
    default:
      return Value();
  }
}

Value getItem(const Value& obj, const Value& key) {
  switch (obj.kind()) {
    case Value::Kind::Dict: {
      if (key.isString()) {
        if (const Value* v = obj.asDict().find(std::string_view(key.asString()))) return *v;
        return getAttr(obj, key.asString());
      }
      // A list or dict key is not looked up at all.
      if (key.isList() || key.isDict()) return Value();  // unhashable: no such item
      const Value* v = obj.asDict().find(key);
      return v ? *v : Value();
    }
    case Value::Kind::List:
    case Value::Kind::Tuple:
    case Value::Kind::Str:
      // A bool key indexes through asInt, like an int.
      if (key.isInt() || key.isBool()) return indexSequence(obj, key.asInt());
      if (key.isString()) return getAttr(obj, key.asString());
      return Value();
    case Value::Kind::Object:
      // An object answers only str keys, and only through its attribute lookup.
      if (key.isString()) return obj.asObject().getAttr(key.asString());
      return Value();
    default:
      return Value();
  }
}

}  // namespace kiln::jinja
