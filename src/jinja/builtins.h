#pragma once

// How the renderer finds filters, tests, globals and methods by name, and what they may ask
// of the renderer in return. Filters and tests are looked up once, when a template is compiled
// (an unknown name is a compile error, as in Jinja2); globals when a name is not in the context;
// methods when an attribute of a str, list or dict is read.
//
// Filters, tests, globals and methods signal failure by raising a TemplateError (see raise()).

#include <optional>
#include <string_view>

#include "jinja/value.h"

namespace kiln::jinja {

// What the renderer offers to filters, tests, globals and methods while a template renders.
class Context {
 public:
  virtual ~Context() = default;

  // True inside `{% autoescape true %}`: filters that build markup should escape their input.
  virtual bool autoescape() const = 0;

  // Apply another filter or test by name, as `map`, `select` and friends do. Unknown names raise.
  virtual Value applyFilter(std::string_view name, const Value& input, Args& args) = 0;
  virtual bool applyTest(std::string_view name, const Value& input, Args& args) = 0;

  // Call a callable value (a macro, `caller`, a built-in function). Non-callables raise.
  virtual Value call(const Value& callee, Args& args) = 0;
};

using FilterFn = Value (*)(Context& ctx, const Value& input, Args& args);
using TestFn = bool (*)(Context& ctx, const Value& input, Args& args);
using MethodFn = Value (*)(Context& ctx, const Value& self, Args& args);

struct Filter {
  std::string_view name;
  FilterFn fn;
};

struct Test {
  std::string_view name;
  TestFn fn;
};

struct Method {
  std::string_view name;
  MethodFn fn;
};

// Defined in filters.cpp, tests.cpp, globals.cpp and methods.cpp.
const Filter* findFilter(std::string_view name);
const Test* findTest(std::string_view name);
// A global function or value (range, dict, lipsum, cycler, joiner, namespace); Undefined when none.
Value findGlobal(std::string_view name);
// A method of a str, list or dict (`"a".upper`, `d.items`), chosen by self's kind; null when none.
const Method* findMethod(const Value& self, std::string_view name);

// Defined in builtins.cpp: attribute and item access with Jinja2's fallbacks.
//
// `x.name`: the attribute (a method of str/list/dict, an object's attribute), else the item
// x["name"]; Undefined when neither exists.
Value getAttr(const Value& obj, std::string_view name);
// `x[key]`: the item (list/tuple/str index, negative from the end; dict key), else, for a str
// key, the attribute; Undefined when neither exists.
Value getItem(const Value& obj, const Value& key);
// The method bound to self, as a callable value.
std::optional<Value> getMethod(const Value& self, std::string_view name);

}  // namespace kiln::jinja
