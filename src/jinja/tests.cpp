// Built-in tests (`x is defined`), looked up by name when a template is compiled.

#include <algorithm>
#include <array>
#include <cmath>

#include "jinja/builtins.h"
#include "jinja/ops.h"
#include "jinja/text_ops.h"

namespace kiln::jinja {

namespace {

// The one operand of a comparison test may be given by position or by keyword, and the keyword's
// name is not checked. Any other total raises, and the message reports `args.size()`. The returned
// reference points into `args`, so it is only valid while `args` lives.
const Value& onlyArg(const char* name, Args& args) {
  if (args.positional.size() + args.keywords.size() != 1) {
    raise(std::string(name) + "() takes exactly one argument (" + std::to_string(args.size()) + " given)");
  }
  return args.positional.empty() ? args.keywords[0].second : args.positional[0];
}

// Binds against an empty parameter list with no output slots; whatever rejection of surplus
// arguments happens is left to `Args::bind`.
void noArgs(const char* name, Args& args) { args.bind(name, {}, nullptr); }

// Only the boolean true passes. Truthy values such as 1 or a non-empty string do not.
bool isTrueValue(const Value& v) { return v.isBool() && v.asBool(); }

// Python's `value % n == 0`, for ints and floats alike.
bool divisible(const Value& value, const Value& by) { return equals(modulo(value, by), Value(0)); }

bool testBoolean(Context&, const Value& v, Args& a) {
  noArgs("boolean", a);
  return v.isBool();
}
bool testCallable(Context&, const Value& v, Args& a) {
  noArgs("callable", a);
  return v.isCallable();
}
bool testDefined(Context&, const Value& v, Args& a) {
  noArgs("defined", a);
  return !v.isUndefined();
}
// The one parameter is named "num", so it may be passed by position or as num=. For example, 7
// divisibleby 3 gives modulo 1, which is not equal to 0, so the result is false.
bool testDivisibleBy(Context&, const Value& v, Args& a) {
  Value p[1];
  a.bind("divisibleby", {"num"}, p);
  return divisible(v, p[0]);
}
// The table also registers this under "==" and "equalto".
bool testEq(Context&, const Value& v, Args& a) { return equals(v, onlyArg("eq", a)); }
bool testEscaped(Context&, const Value& v, Args& a) {
  noArgs("escaped", a);
  return v.isSafe();
}
bool testEven(Context&, const Value& v, Args& a) {
  noArgs("even", a);
  return divisible(v, Value(2));
}
bool testFalse(Context&, const Value& v, Args& a) {
  noArgs("false", a);
  return v.isBool() && !v.asBool();
}
// Non-strings give false instead of raising; a string passes only if it names a registered filter.
bool testFilter(Context&, const Value& v, Args& a) {
  noArgs("filter", a);
  return v.isString() && findFilter(v.asString()) != nullptr;
}
bool testFloat(Context&, const Value& v, Args& a) {
  noArgs("float", a);
  return v.isFloat();
}
bool testGe(Context&, const Value& v, Args& a) { return compare(v, onlyArg("ge", a)) >= 0; }
bool testGt(Context&, const Value& v, Args& a) { return compare(v, onlyArg("gt", a)) > 0; }
bool testIn(Context&, const Value& v, Args& a) { return contains(onlyArg("in", a), v); }
bool testInteger(Context&, const Value& v, Args& a) {
  noArgs("integer", a);
  return v.isInt();
}
// Undefined counts as iterable, as do strings, sequences and dicts. Numbers, None and objects do
// not. `testSequence` uses the same set.
bool testIterable(Context&, const Value& v, Args& a) {
  noArgs("iterable", a);
  return v.isUndefined() || v.isString() || v.isSequence() || v.isDict();
}
bool testLe(Context&, const Value& v, Args& a) { return compare(v, onlyArg("le", a)) <= 0; }
bool testLower(Context&, const Value& v, Args& a) {
  noArgs("lower", a);
  return v.isString() && text::isLowerText(v.asString());
}
bool testLt(Context&, const Value& v, Args& a) { return compare(v, onlyArg("lt", a)) < 0; }
bool testMapping(Context&, const Value& v, Args& a) {
  noArgs("mapping", a);
  return v.isDict();
}
bool testNe(Context&, const Value& v, Args& a) { return !equals(v, onlyArg("ne", a)); }
bool testNone(Context&, const Value& v, Args& a) {
  noArgs("none", a);
  return v.isNone();
}
bool testNumber(Context&, const Value& v, Args& a) {
  noArgs("number", a);
  return v.isNumber();
}
// Compares the remainder with 1 instead of negating `testEven`. Under Python's `%`, a float such
// as 2.5 leaves 0.5, so it is neither even nor odd.
bool testOdd(Context&, const Value& v, Args& a) {
  noArgs("odd", a);
  return equals(modulo(v, Value(2)), Value(1));
}
// Python's `is`: the same container or object; equal singletons and small values count as the same.
bool testSameAs(Context&, const Value& v, Args& a) {
  // The kinds must match first. Lists and tuples compare by the address of their list storage,
  // dicts and objects by their own addresses, and every other kind by value equality.
  const Value& other = onlyArg("sameas", a);
  if (v.kind() != other.kind()) return false;
  switch (v.kind()) {
    case Value::Kind::List:
    case Value::Kind::Tuple:
      return &v.asList() == &other.asList();
    case Value::Kind::Dict:
      return &v.asDict() == &other.asDict();
    case Value::Kind::Object:
      return &v.asObject() == &other.asObject();
    default:
      return equals(v, other);
  }
}
bool testSequence(Context&, const Value& v, Args& a) {
  noArgs("sequence", a);
  return v.isUndefined() || v.isString() || v.isSequence() || v.isDict();
}
bool testString(Context&, const Value& v, Args& a) {
  noArgs("string", a);
  return v.isString();
}
// Declared here so the table below can name it; its body calls `findTest` on that table.
bool testTest(Context&, const Value& v, Args& a);
bool testTrue(Context&, const Value& v, Args& a) {
  noArgs("true", a);
  return isTrueValue(v);
}
bool testUndefined(Context&, const Value& v, Args& a) {
  noArgs("undefined", a);
  return v.isUndefined();
}
bool testUpper(Context&, const Value& v, Args& a) {
  noArgs("upper", a);
  return v.isString() && text::isUpperText(v.asString());
}

// Sorted by name (byte order) for the binary search below.
constexpr std::array kTests = {
    Test{"!=", testNe},
    Test{"<", testLt},
    Test{"<=", testLe},
    Test{"==", testEq},
    Test{">", testGt},
    Test{">=", testGe},
    Test{"boolean", testBoolean},
    Test{"callable", testCallable},
    Test{"defined", testDefined},
    Test{"divisibleby", testDivisibleBy},
    Test{"eq", testEq},
    Test{"equalto", testEq},
    Test{"escaped", testEscaped},
    Test{"even", testEven},
    Test{"false", testFalse},
    Test{"filter", testFilter},
    Test{"float", testFloat},
    Test{"ge", testGe},
    Test{"greaterthan", testGt},
    Test{"gt", testGt},
    Test{"in", testIn},
    Test{"integer", testInteger},
    Test{"iterable", testIterable},
    Test{"le", testLe},
    Test{"lessthan", testLt},
    Test{"lower", testLower},
    Test{"lt", testLt},
    Test{"mapping", testMapping},
    Test{"ne", testNe},
    Test{"none", testNone},
    Test{"number", testNumber},
    Test{"odd", testOdd},
    Test{"sameas", testSameAs},
    Test{"sequence", testSequence},
    Test{"string", testString},
    Test{"test", testTest},
    Test{"true", testTrue},
    Test{"undefined", testUndefined},
    Test{"upper", testUpper},
};

// Evaluated at compile time. It demands strictly increasing names, so a duplicate entry fails too.
// In byte order the operator names sort before the letters.
constexpr bool sortedByName() {
  for (std::size_t i = 1; i < kTests.size(); ++i) {
    if (!(kTests[i - 1].name < kTests[i].name)) return false;
  }
  return true;
}
static_assert(sortedByName(), "kTests must stay sorted by name");

// Looks the name up in this same table, so "test" is itself a test.
bool testTest(Context&, const Value& v, Args& a) {
  noArgs("test", a);
  return v.isString() && findTest(v.asString()) != nullptr;
}

}  // namespace

// Does a binary search with a comparator that takes (element, key). The result points into the
// static table, or is nullptr if there is no exact match. For example, "equal" lands on "equalto"
// and is then rejected by the equality check.
const Test* findTest(std::string_view name) {
  auto it = std::lower_bound(kTests.begin(), kTests.end(), name,
                             [](const Test& t, std::string_view n) { return t.name < n; });
  return (it != kTests.end() && it->name == name) ? &*it : nullptr;
}

}  // namespace kiln::jinja
