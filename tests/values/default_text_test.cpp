/*
 * Checks the default text form of host values, chiefly general maps whose keys are not text.
 */
#include "values/default_text.h"

#include <gtest/gtest.h>

namespace kiln::values {
namespace {

struct Case {
  const char* name;
  HostValue in;
  const char* want;
};

TEST(DefaultText, Table) {
  // Map keys are ordered first by kind: null, then booleans, then numbers, then text, as the
  // "kinds ordered" row shows. Numbers sort by value across integers and floats (-1, 2.5, 9, 10).
  // Text sorts by bytes, so "B" comes before "a". Floats print 2.0 as "2" and 1e6 as "1e+06".
  // Lists print space-separated in brackets, and nested text-keyed maps are sorted too.
  const Case cases[] = {
      {"yaml {1: a, 2: [x, y]}",
       HostValue::generalMap({{HostValue::integer(1), "a"}, {HostValue::integer(2), HostList{"x", "y"}}}),
       "map[1:a 2:[x y]]"},
      {"keys sorted numerically", HostValue::generalMap({{HostValue::integer(10), 1}, {HostValue::integer(9), 2},
                                                         {2.5, 3}, {HostValue::integer(-1), 4}}),
       "map[-1:4 2.5:3 9:2 10:1]"},
      {"text keys by bytes", HostValue::generalMap({{"b", 1}, {"B", 2}, {"a", 3}}), "map[B:2 a:3 b:1]"},
      {"kinds ordered", HostValue::generalMap({{"t", 1}, {HostValue::integer(1), 2}, {true, 3}, {nullptr, 4}}),
       "map[<nil>:4 true:3 1:2 t:1]"},
      {"values", HostValue::generalMap({{HostValue::integer(1), nullptr}, {HostValue::integer(2), 2.0},
                                        {HostValue::integer(3), 1000000.0}, {HostValue::integer(4), 0.5},
                                        {HostValue::integer(5), false}}),
       "map[1:<nil> 2:2 3:1e+06 4:0.5 5:false]"},
      {"nested maps", HostValue::generalMap({{HostValue::integer(1), HostMap{{"z", 1}, {"a", HostList{}}}}}),
       "map[1:map[a:[] z:1]]"},
      {"list key", HostValue::generalMap({{HostList{1, 2}, "v"}}), "map[[1 2]:v]"},
      {"empty", HostValue::generalMap({}), "map[]"},
      {"integer", HostValue::integer(-42), "-42"},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultText(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace kiln::values
