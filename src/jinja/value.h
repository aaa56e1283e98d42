#pragma once

// The engine's runtime value, modelled on Python's objects as templates see them:
// Undefined, None, bool, int, float, str (with a markup-safe flag), list, tuple, dict and
// objects (callables, loop, namespace, cycler, ...). Copying a Value is cheap: containers and
// strings are shared, and lists, dicts and objects are shared by reference as in Python.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/utf8.h"
#include "values/host_value.h"

namespace kiln::jinja {

class Value;
class Dict;
class Object;
class Context;
class Args;

using List = std::vector<Value>;

// Raised by anything inside the engine that fails while compiling or rendering (filters
// included); the engine adds the template name and line where it catches it.
class TemplateError : public std::exception {
 public:
  explicit TemplateError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

[[noreturn]] inline void raise(std::string message) { throw TemplateError(std::move(message)); }

class Value {
 public:
  enum class Kind : std::uint8_t { Undefined, None, Bool, Int, Float, Str, List, Tuple, Dict, Object };

  Value() = default;  // Undefined
  Value(bool b) : kind_(Kind::Bool) { b_ = b; }
  Value(int i) : kind_(Kind::Int) { i_ = i; }
  Value(std::int64_t i) : kind_(Kind::Int) { i_ = i; }
  Value(double f) : kind_(Kind::Float) { f_ = f; }
  Value(std::string s) : kind_(Kind::Str), p_(std::make_shared<std::string>(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::shared_ptr<Object> o);

  static Value none() { return Value(Kind::None); }
  static Value undefined() { return Value(); }
  // A str marked safe: printed without escaping inside autoescape.
  static Value markup(std::string s) {
    Value v(std::move(s));
    v.safe_ = true;
    return v;
  }
  static Value list(List items = {});
  static Value tuple(List items);
  static Value dict();
  static Value dict(Dict d);

  Kind kind() const { return kind_; }
  bool isUndefined() const { return kind_ == Kind::Undefined; }
  bool isNone() const { return kind_ == Kind::None; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isInt() const { return kind_ == Kind::Int; }
  bool isFloat() const { return kind_ == Kind::Float; }
  // int, float or bool (bool counts as int, as in Python)
  bool isNumber() const { return kind_ == Kind::Int || kind_ == Kind::Float || kind_ == Kind::Bool; }
  bool isString() const { return kind_ == Kind::Str; }
  bool isList() const { return kind_ == Kind::List; }
  bool isTuple() const { return kind_ == Kind::Tuple; }
  bool isSequence() const { return kind_ == Kind::List || kind_ == Kind::Tuple; }
  bool isDict() const { return kind_ == Kind::Dict; }
  bool isObject() const { return kind_ == Kind::Object; }
  bool isCallable() const;
  // A str carrying the markup-safe flag.
  bool isSafe() const { return safe_; }

  bool asBool() const { return b_; }
  // The integer of an Int or Bool.
  std::int64_t asInt() const { return kind_ == Kind::Bool ? (b_ ? 1 : 0) : i_; }
  double asFloat() const { return f_; }
  // Any number as a double.
  double toDouble() const { return kind_ == Kind::Float ? f_ : static_cast<double>(asInt()); }
  const std::string& asString() const { return *static_cast<const std::string*>(p_.get()); }
  // The items of a list or tuple. Lists are shared: mutating them is seen by every holder.
  List& asList() const { return *static_cast<List*>(p_.get()); }
  Dict& asDict() const { return *static_cast<Dict*>(p_.get()); }
  Object& asObject() const { return *static_cast<Object*>(p_.get()); }
  std::shared_ptr<Object> objectPtr() const { return std::static_pointer_cast<Object>(p_); }

  // Python's bool(); Undefined is false.
  bool truthy() const;
  // Python's str(): Undefined gives "", None "None", floats as Python prints them.
  std::string str() const;
  // Python's repr(): strings quoted, containers with their items' reprs.
  std::string repr() const;
  // What `{{ x }}` writes: as str(), but None writes nothing too.
  void appendOutput(std::string& out) const;
  // Appends str() without building a temporary.
  void appendStr(std::string& out) const;
  void appendRepr(std::string& out) const;

  // Python's type name: "str", "int", "list", "NoneType", ...
  std::string_view typeName() const;

  static Value fromHost(const values::HostValue& h);
  static Value fromHost(const values::HostMap& m);
  // The same, moving texts out of the host value instead of copying them.
  static Value fromHost(values::HostValue&& h);
  static Value fromHost(values::HostMap&& m);

  friend bool operator==(const Value& a, const Value& b);

 private:
  explicit Value(Kind k) : kind_(k) {}
  void appendRepr(std::string& out, std::vector<const void*>& open) const;

  Kind kind_ = Kind::Undefined;
  bool safe_ = false;
  union {
    bool b_;
    std::int64_t i_ = 0;
    double f_;
  };
  // The string (const std::string), list or tuple (List), Dict or Object.
  std::shared_ptr<void> p_;
};

// Python's ==, with 1 == 1.0 == True and containers compared item by item.
bool equals(const Value& a, const Value& b);
// Python's ordering: negative, zero or positive. Raises a TemplateError for values Python
// cannot order ("'<' not supported between instances of 'str' and 'int'").
int compare(const Value& a, const Value& b);
// Hash consistent with equals (1, 1.0 and True hash alike). Raises for unhashable values.
std::size_t hashValue(const Value& v);

struct ValueHash {
  std::size_t operator()(const Value& v) const { return hashValue(v); }
};
struct ValueEq {
  bool operator()(const Value& a, const Value& b) const { return equals(a, b); }
};

// An insertion-ordered dict with any hashable key. Small dicts search linearly; larger ones
// keep a hash index.
class Dict {
 public:
  using Entry = std::pair<Value, Value>;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  const Value* find(const Value& key) const;
  Value* findMutable(const Value& key);
  const Value* find(std::string_view key) const;
  // Inserts, or replaces the value keeping the key's first position.
  void set(Value key, Value value);
  bool erase(const Value& key);
  void clear();
  void reserve(std::size_t n) { entries_.reserve(n); }

 private:
  std::ptrdiff_t indexOf(const Value& key) const;
  std::ptrdiff_t indexOf(std::string_view key) const;
  void rebuildIndex();

  std::vector<Entry> entries_;
  std::unordered_map<Value, std::size_t, ValueHash, ValueEq> index_;
};

// Arguments of a call: positional, then keyword (in call order).
class Args {
 public:
  std::vector<Value> positional;
  std::vector<std::pair<std::string, Value>> keywords;

  Args() = default;
  Args(std::vector<Value> pos) : positional(std::move(pos)) {}

  std::size_t size() const { return positional.size() + keywords.size(); }
  bool empty() const { return positional.empty() && keywords.empty(); }
  // The keyword argument by name, or null.
  const Value* keyword(std::string_view name) const;

  // Binds the arguments to the parameters `names` as Python does: positional first, then by
  // keyword. `out` has one slot per name; slots without an argument are left as they are
  // (so callers preset defaults). Raises on too many arguments, an unknown keyword or one given twice.
  void bind(std::string_view callee, std::initializer_list<std::string_view> names, Value* out) const;
};

// Objects with behaviour of their own: macros, built-in functions, bound methods, loop,
// namespace, cycler, joiner. Whoever builds one derives from this.
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string_view typeName() const = 0;
  // An attribute, or Undefined when there is none.
  virtual Value getAttr(std::string_view name) const;
  // Assigns an attribute; false when the object does not allow it.
  virtual bool setAttr(std::string_view name, Value value);
  virtual bool callable() const { return false; }
  virtual Value call(Context& ctx, Args& args);
  virtual bool truthy() const { return true; }
  virtual std::string str() const { return repr(); }
  virtual std::string repr() const;
};

// A callable built from a function; the usual way to make built-in globals and bound methods.
class Function : public Object {
 public:
  using Fn = Value (*)(Context& ctx, Args& args, const Value& bound);
  Function(std::string name, Fn fn, Value bound = Value()) : name_(std::move(name)), fn_(fn), bound_(std::move(bound)) {}

  std::string_view typeName() const override { return "function"; }
  bool callable() const override { return true; }
  Value call(Context& ctx, Args& args) override { return fn_(ctx, args, bound_); }
  std::string repr() const override { return "<function " + name_ + ">"; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Fn fn_;
  Value bound_;
};

// HTML escaping of &, <, >, " and ' as Jinja2's escape does.
std::string escapeHtml(std::string_view s);
void appendEscaped(std::string& out, std::string_view s);

// Python's repr of a float: "3.0", "0.1", "1e+16", "inf", "nan".
std::string formatFloat(double d);

using util::appendUtf8;
// Number of code points in UTF-8 text (Python's len of a str).
std::size_t utf8Length(std::string_view s);
// The code points of a UTF-8 text, each as its own text.
std::vector<std::string_view> utf8Chars(std::string_view s);

// The items a `for` loop sees: list/tuple items, dict keys, a string's characters; Undefined
// gives nothing. Raises for values that cannot be iterated.
List iterate(const Value& v);
// Python's len(); raises for values without one.
std::size_t length(const Value& v);

}  // namespace kiln::jinja
