/*
 * Implements the runtime Value: Python-style str and repr, equality, ordering and hashing, plus
 * conversion from host values. Also here are the insertion-ordered Dict with a hash index built
 * only past a size threshold, Python-style argument binding, Object defaults, HTML escaping and
 * UTF-8 helpers. Every recursive walk passes its depth to checkDepth, so deeply nested or
 * self-holding containers raise a TemplateError instead of exhausting the stack. hashValue and
 * equals must agree, because the Dict index is an unordered_map keyed by them.
 */
#include "jinja/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "jinja/builtins.h"

namespace kiln::jinja {

Value::Value(std::shared_ptr<Object> o) : kind_(Kind::Object), p_(std::move(o)) {}

// Lists and tuples share the same List storage; only kind_ tells them apart.
Value Value::list(List items) {
  Value v(Kind::List);
  v.p_ = std::make_shared<List>(std::move(items));
  return v;
}

Value Value::tuple(List items) {
  Value v(Kind::Tuple);
  v.p_ = std::make_shared<List>(std::move(items));
  return v;
}

Value Value::dict() { return dict(Dict()); }

Value Value::dict(Dict d) {
  Value v(Kind::Dict);
  v.p_ = std::make_shared<Dict>(std::move(d));
  return v;
}

// Kind is tested first, so asObject is only reached on an Object.
bool Value::isCallable() const { return kind_ == Kind::Object && asObject().callable(); }

bool Value::truthy() const {
  switch (kind_) {
    case Kind::Undefined:
    case Kind::None:
      return false;
    case Kind::Bool:
      return b_;
    case Kind::Int:
      return i_ != 0;
    case Kind::Float:
      return f_ != 0.0;
    case Kind::Str:
      return !asString().empty();
    case Kind::List:
    case Kind::Tuple:
      return !asList().empty();
    case Kind::Dict:
      return !asDict().empty();
    case Kind::Object:
      return asObject().truthy();
  }
  // Reached only for a kind_ outside the enum.
  return false;
}

std::string_view Value::typeName() const {
  switch (kind_) {
    case Kind::Undefined:
      return "Undefined";
    case Kind::None:
      return "NoneType";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::Str:
      return "str";
    case Kind::List:
      return "list";
    case Kind::Tuple:
      return "tuple";
    case Kind::Dict:
      return "dict";
    case Kind::Object:
      return asObject().typeName();
  }
  return "object";
}

// Converts to Python's repr layout from the shortest round-trip scientific digits. 1234.5 gives
// "1.2345e+03": digits "12345", exp 3, then "1234.5". 100.0 gives digits "1", exp 2, then "100.0".
// 0.001 gives exp -3, then "0.001". 1e16 stays "1e+16".
std::string formatFloat(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out the way Python's repr does.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the exponent.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (negative) out.push_back('-');
  // Python uses positional notation for exponents from -4 through 15.
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits);
    } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
      out.append(digits);
      out.append(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exp) + 1);
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exp) + 1);
    }
    return out;
  }
  // Scientific form pads the exponent to two digits, e.g. "1.5e-07".
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  int a = exp < 0 ? -exp : exp;
  if (a < 10) out.push_back('0');
  out.append(std::to_string(a));
  return out;
}

namespace {

void appendInt(std::string& out, std::int64_t i) {
  // 24 bytes hold any int64, whose longest form is 20 characters with the sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

// Escapes backslash, \n, \r, \t, the chosen quote, and other control bytes as \xNN. Bytes from
// 0x80 up are copied unchanged, so UTF-8 text passes through.
void appendStrRepr(std::string& out, std::string_view s) {
  // Python prefers single quotes, switching to double when the text has ' but no ".
  char q = (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) ? '"' : '\'';
  out.push_back(q);
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c == static_cast<unsigned char>(q)) {
          out.push_back('\\');
          out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out.append("\\x");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back(q);
}

}  // namespace

// Undefined appends nothing; strings and objects use their own text; every other kind uses repr.
void Value::appendStr(std::string& out) const {
  switch (kind_) {
    case Kind::Undefined:
      return;
    case Kind::Str:
      out.append(asString());
      return;
    case Kind::Object:
      out.append(asObject().str());
      return;
    default:
      appendRepr(out);
  }
}

void Value::appendOutput(std::string& out) const {
  if (kind_ == Kind::None) return;
  appendStr(out);
}

namespace {
// Containers nested deeper than this (or holding themselves) are refused instead of
// recursing until the stack runs out.
constexpr int kMaxValueDepth = 200;

void checkDepth(int depth) {
  if (depth > kMaxValueDepth) raise("maximum recursion depth exceeded");
}
}  // namespace

void Value::appendRepr(std::string& out) const {
  std::vector<const void*> open;
  appendRepr(out, open);
}

// `open` holds the containers being printed, so one that holds itself prints as [...] as in Python.
void Value::appendRepr(std::string& out, std::vector<const void*>& open) const {
  // Only lists and dicts print as [...] or {...}; a tuple that holds itself is stopped by the
  // depth check instead.
  if (kind_ == Kind::List || kind_ == Kind::Dict) {
    for (const void* p : open) {
      if (p == p_.get()) {
        out.append(kind_ == Kind::List ? "[...]" : "{...}");
        return;
      }
    }
  }
  // Depth is the number of containers currently being printed.
  checkDepth(static_cast<int>(open.size()));
  switch (kind_) {
    case Kind::Undefined:
      out.append("Undefined");
      return;
    case Kind::None:
      out.append("None");
      return;
    case Kind::Bool:
      out.append(b_ ? "True" : "False");
      return;
    case Kind::Int:
      appendInt(out, i_);
      return;
    case Kind::Float:
      out.append(formatFloat(f_));
      return;
    case Kind::Str:
      appendStrRepr(out, asString());
      return;
    case Kind::List:
    case Kind::Tuple: {
      const List& l = asList();
      out.push_back(kind_ == Kind::List ? '[' : '(');
      open.push_back(p_.get());
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) out.append(", ");
        l[i].appendRepr(out, open);
      }
      open.pop_back();
      // A one-item tuple prints as (1,).
      if (kind_ == Kind::Tuple && l.size() == 1) out.push_back(',');
      out.push_back(kind_ == Kind::List ? ']' : ')');
      return;
    }
    case Kind::Dict: {
      out.push_back('{');
      open.push_back(p_.get());
      bool first = true;
      for (const auto& [k, v] : asDict()) {
        if (!first) out.append(", ");
        first = false;
        k.appendRepr(out, open);
        out.append(": ");
        v.appendRepr(out, open);
      }
      open.pop_back();
      out.push_back('}');
      return;
    }
    case Kind::Object:
      out.append(asObject().repr());
      return;
  }
}

std::string Value::str() const {
  // Returns the string itself, skipping the append path.
  if (kind_ == Kind::Str) return asString();
  std::string out;
  appendStr(out);
  return out;
}

std::string Value::repr() const {
  std::string out;
  appendRepr(out);
  return out;
}

Value Value::fromHost(const values::HostValue& h) {
  using K = values::HostValue::Kind;
  switch (h.kind()) {
    case K::Null:
      return none();
    case K::Boolean:
      return Value(h.asBool());
    case K::Number:
      return Value(h.asNumber());
    case K::Integer:
      // Host integers are narrowed or widened to int64.
      return Value(static_cast<std::int64_t>(h.asInteger()));
    case K::String:
      return Value(h.asString());
    case K::List: {
      List items;
      items.reserve(h.asList().size());
      for (const auto& item : h.asList()) items.push_back(fromHost(item));
      return list(std::move(items));
    }
    case K::Map:
      return fromHost(h.asMap());
    case K::GeneralMap: {
      Dict d;
      // Keys that compare equal after conversion collapse into one entry: it keeps the first key's
      // position and takes the last value.
      for (const auto& [k, v] : h.asGeneralMap()) d.set(fromHost(k), fromHost(v));
      return dict(std::move(d));
    }
  }
  return Value();
}

// Moves texts and container items out; scalar kinds fall through to the copying overload.
Value Value::fromHost(values::HostValue&& h) {
  using K = values::HostValue::Kind;
  switch (h.kind()) {
    case K::String:
      return Value(std::move(h.asString()));
    case K::List: {
      List items;
      items.reserve(h.asList().size());
      for (auto& item : h.asList()) items.push_back(fromHost(std::move(item)));
      return list(std::move(items));
    }
    case K::Map:
      return fromHost(std::move(h.asMap()));
    case K::GeneralMap: {
      Dict d;
      for (auto& [k, v] : h.asGeneralMap()) d.set(fromHost(std::move(k)), fromHost(std::move(v)));
      return dict(std::move(d));
    }
    default:
      return fromHost(static_cast<const values::HostValue&>(h));
  }
}

Value Value::fromHost(values::HostMap&& m) {
  Dict d;
  d.reserve(m.size());
  while (!m.empty()) {
    // Extracting each node lets its key be moved out; m is left empty.
    auto node = m.extract(m.begin());
    d.set(Value(std::move(node.key())), fromHost(std::move(node.mapped())));
  }
  return dict(std::move(d));
}

Value Value::fromHost(const values::HostMap& m) {
  Dict d;
  d.reserve(m.size());
  for (const auto& [k, v] : m) d.set(Value(k), fromHost(v));
  return dict(std::move(d));
}

bool operator==(const Value& a, const Value& b) { return equals(a, b); }

namespace {

// Declared ahead so compareAt and equals can share the depth-tracking form.
bool equalsAt(const Value& a, const Value& b, int depth);

}  // namespace

bool equals(const Value& a, const Value& b) { return equalsAt(a, b, 0); }

namespace {

bool equalsAt(const Value& a, const Value& b, int depth) {
  checkDepth(depth);
  using K = Value::Kind;
  if (a.isNumber() && b.isNumber()) {
    // Mixed int and float compare as doubles. Two ints compare exactly, which keeps values beyond
    // 2^53 apart.
    if (a.isFloat() || b.isFloat()) return a.toDouble() == b.toDouble();
    return a.asInt() == b.asInt();
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Undefined:
    case K::None:
      return true;
    case K::Str:
      return a.asString() == b.asString();
    case K::List:
    case K::Tuple: {
      const List& x = a.asList();
      const List& y = b.asList();
      // The same shared list is equal without walking it, which also stops a self-holding list
      // from recursing.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equalsAt(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case K::Dict: {
      const Dict& x = a.asDict();
      const Dict& y = b.asDict();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        const Value* other = y.find(k);
        // Dict equality ignores entry order: each key is looked up in the other dict.
        if (!other || !equalsAt(v, *other, depth + 1)) return false;
      }
      return true;
    }
    case K::Object:
      return &a.asObject() == &b.asObject();
    default:
      return false;
  }
}

}  // namespace

namespace {

[[noreturn]] void cannotOrder(const Value& a, const Value& b) {
  raise("'<' not supported between instances of '" + std::string(a.typeName()) + "' and '" +
        std::string(b.typeName()) + "'");
}

}  // namespace

namespace {

// Numbers order across kinds; strings order byte by byte; lists and tuples order item by item.
// Every other pairing raises, including a list against a tuple.
int compareAt(const Value& a, const Value& b, int depth) {
  checkDepth(depth);
  if (a.isNumber() && b.isNumber()) {
    if (a.isFloat() || b.isFloat()) {
      double x = a.toDouble(), y = b.toDouble();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    std::int64_t x = a.asInt(), y = b.asInt();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.kind() != b.kind()) cannotOrder(a, b);
  switch (a.kind()) {
    case Value::Kind::Str: {
      int c = a.asString().compare(b.asString());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      const List& x = a.asList();
      const List& y = b.asList();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // The first unequal pair decides the order. An equal prefix goes by length, so [1, 2]
        // sorts before [1, 2, 3].
        if (!equalsAt(x[i], y[i], depth + 1)) return compareAt(x[i], y[i], depth + 1);
      }
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    default:
      cannotOrder(a, b);
  }
}

}  // namespace

int compare(const Value& a, const Value& b) { return compareAt(a, b, 0); }

namespace {

// Keeps hashes consistent with equals. Bool and Int both hash their int64, so True and 1 collide.
// Integral floats hash as ints, so 2.0 matches 2. Lists and dicts fall to default and raise as
// unhashable.
std::size_t hashAt(const Value& v, int depth) {
  checkDepth(depth);
  switch (v.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None:
      return 0x9e3779b9u;
    case Value::Kind::Bool:
    case Value::Kind::Int:
      return std::hash<std::int64_t>()(v.asInt());
    case Value::Kind::Float: {
      double d = v.asFloat();
      // The magnitude bound keeps the cast to int64 within range.
      if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return std::hash<std::int64_t>()(static_cast<std::int64_t>(d));
      return std::hash<double>()(d);
    }
    case Value::Kind::Str:
      return std::hash<std::string_view>()(v.asString());
    case Value::Kind::Tuple: {
      std::size_t h = 0x345678;
      // The multiply-xor mix is order-sensitive, so (1, 2) and (2, 1) usually hash apart.
      for (const auto& item : v.asList()) h = h * 1000003u ^ hashAt(item, depth + 1);
      return h;
    }
    case Value::Kind::Object:
      // Objects hash by address, matching their identity equality.
      return std::hash<const void*>()(&v.asObject());
    default:
      raise("unhashable type: '" + std::string(v.typeName()) + "'");
  }
}

}  // namespace

std::size_t hashValue(const Value& v) { return hashAt(v, 0); }

// ---- Dict

namespace {
// The hash index exists only while a dict has more than this many entries.
constexpr std::size_t kIndexThreshold = 8;
}

// String keys take the string_view path. Otherwise the index is used if it exists, or else a
// linear scan with equals.
std::ptrdiff_t Dict::indexOf(const Value& key) const {
  if (key.isString()) return indexOf(std::string_view(key.asString()));
  if (!index_.empty()) {
    auto it = index_.find(key);
    return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  hashValue(key);  // unhashable keys raise even when the dict is small
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (equals(entries_[i].first, key)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// A string key only ever matches a Str key, so the linear scan skips other kinds.
std::ptrdiff_t Dict::indexOf(std::string_view key) const {
  if (!index_.empty()) {
    auto it = index_.find(Value(key));
    return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Value& k = entries_[i].first;
    if (k.isString() && k.asString() == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// Returned pointers point into entries_, so a later set that grows the vector, or an erase,
// invalidates them.
const Value* Dict::find(const Value& key) const {
  auto i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

Value* Dict::findMutable(const Value& key) {
  auto i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

const Value* Dict::find(std::string_view key) const {
  auto i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

void Dict::set(Value key, Value value) {
  auto i = indexOf(key);
  if (i >= 0) {
    entries_[static_cast<std::size_t>(i)].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // Once the index exists, each new key is added to it; the insert that first exceeds the
  // threshold (the ninth) builds it whole.
  if (!index_.empty()) {
    index_.emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() > kIndexThreshold) {
    rebuildIndex();
  }
}

bool Dict::erase(const Value& key) {
  auto i = indexOf(key);
  if (i < 0) return false;
  // Erasing shifts later entries down, so every stored position is rebuilt. That also drops the
  // index once eight or fewer entries remain.
  entries_.erase(entries_.begin() + i);
  rebuildIndex();
  return true;
}

void Dict::clear() {
  entries_.clear();
  index_.clear();
}

void Dict::rebuildIndex() {
  index_.clear();
  if (entries_.size() <= kIndexThreshold) return;
  index_.reserve(entries_.size() * 2);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

// ---- Args

const Value* Args::keyword(std::string_view name) const {
  // Returns the first keyword with that name.
  for (const auto& [k, v] : keywords) {
    if (k == name) return &v;
  }
  return nullptr;
}

// For names {a, b, c}, positional (1) and keyword b=2, it fills out[0]=1 and out[1]=2 and leaves
// out[2] as preset. Adding a=5 raises "got multiple values", because slot 0 is already taken
// positionally.
void Args::bind(std::string_view callee, std::initializer_list<std::string_view> names, Value* out) const {
  if (positional.size() > names.size()) {
    raise(std::string(callee) + "() takes at most " + std::to_string(names.size()) + " argument" +
          (names.size() == 1 ? "" : "s") + " (" + std::to_string(positional.size()) + " given)");
  }
  for (std::size_t i = 0; i < positional.size(); ++i) out[i] = positional[i];
  for (const auto& [k, v] : keywords) {
    std::size_t i = 0;
    for (auto n : names) {
      if (n == k) break;
      ++i;
    }
    if (i == names.size()) raise(std::string(callee) + "() got an unexpected keyword argument '" + k + "'");
    if (i < positional.size()) raise(std::string(callee) + "() got multiple values for argument '" + k + "'");
    out[i] = v;
  }
}

// ---- Object

Value Object::getAttr(std::string_view) const { return Value(); }

bool Object::setAttr(std::string_view, Value) { return false; }

// Non-callable objects raise when called; callable subclasses override this.
Value Object::call(Context&, Args&) { raise("'" + std::string(typeName()) + "' object is not callable"); }

std::string Object::repr() const { return "<" + std::string(typeName()) + " object>"; }

// ---- text helpers

void appendEscaped(std::string& out, std::string_view s) {
  // Copies each run of plain bytes between special characters in a single append.
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&#34;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      default:
        // Inside the switch, continue moves to the next character, leaving the pending run open.
        continue;
    }
    out.append(s.data() + start, i - start);
    out.append(rep);
    start = i + 1;
  }
  // Appends the run after the last special character, or the whole text when none was found.
  out.append(s.data() + start, s.size() - start);
}

std::string escapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  appendEscaped(out, s);
  return out;
}

namespace {
// Reads the sequence length from a lead byte: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives
// 4.
std::size_t utf8CharLen(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xe) return 3;
  if ((c >> 3) == 0x1e) return 4;
  return 1;  // stray continuation or invalid byte: one unit of its own
}
}  // namespace


std::size_t utf8Length(std::string_view s) {
  std::size_t n = 0;
  // A truncated final sequence still counts as one code point, because i may step past the end.
  for (std::size_t i = 0; i < s.size(); ++n) i += utf8CharLen(static_cast<unsigned char>(s[i]));
  return n;
}

std::vector<std::string_view> utf8Chars(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Clamps a truncated trailing sequence to the bytes that remain.
    std::size_t n = std::min(utf8CharLen(static_cast<unsigned char>(s[i])), s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Returns a new List. Strings yield one str per code point; dicts yield their keys in insertion
// order.
List iterate(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined:
      return {};
    case Value::Kind::List:
    case Value::Kind::Tuple:
      return v.asList();
    case Value::Kind::Dict: {
      List keys;
      keys.reserve(v.asDict().size());
      for (const auto& [k, _] : v.asDict()) keys.push_back(k);
      return keys;
    }
    case Value::Kind::Str: {
      List chars;
      for (auto c : utf8Chars(v.asString())) chars.emplace_back(c);
      return chars;
    }
    default:
      raise("'" + std::string(v.typeName()) + "' object is not iterable");
  }
}

// A string's length counts code points, not bytes.
std::size_t length(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined:
      return 0;
    case Value::Kind::List:
    case Value::Kind::Tuple:
      return v.asList().size();
    case Value::Kind::Dict:
      return v.asDict().size();
    case Value::Kind::Str:
      return utf8Length(v.asString());
    default:
      raise("object of type '" + std::string(v.typeName()) + "' has no len()");
  }
}

}  // namespace kiln::jinja
