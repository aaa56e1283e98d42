// Built-in tests (`x is defined`), looked up by name when a template is compiled.

#include <algorithm>
#include <array>

#include "jinja/builtins.h"

namespace kiln::jinja {

namespace {

bool testDefined(Context&, const Value& v, Args&) { return !v.isUndefined(); }
bool testUndefined(Context&, const Value& v, Args&) { return v.isUndefined(); }
bool testNone(Context&, const Value& v, Args&) { return v.isNone(); }

// Sorted by name for the binary search below.
constexpr std::array kTests = {
    Test{"defined", testDefined},
    Test{"none", testNone},
    Test{"undefined", testUndefined},
};

}  // namespace

const Test* findTest(std::string_view name) {
  auto it = std::lower_bound(kTests.begin(), kTests.end(), name,
                             [](const Test& t, std::string_view n) { return t.name < n; });
  return (it != kTests.end() && it->name == name) ? &*it : nullptr;
}

}  // namespace kiln::jinja
