// The engine on single templates: whitespace control, expressions, scoping, loops, macros,
// and the errors it reports. Expected outputs are what Python's Jinja2 renders, except where
// the engine's settings differ (None and undefined values print as empty text; attributes of
// undefined values are undefined too).

#include <gtest/gtest.h>

#include <string>

#include "jinja/jinja.h"

namespace kiln::jinja {
namespace {

// Checks single templates from source text against expected output, with no files involved. Each
// case is compiled by compileString under the name "/virtual/page.jinja2" and rendered against the
// directory "/virtual". renderSource turns compile and render failures into text that starts with
// "COMPILE ERROR: " or "RENDER ERROR: ". Because of that, successful output and failures are
// compared the same way. Most tests pass tables of source and expected pairs to expectCases. The
// two error tests instead look for an expected piece inside the message, which includes the
// "path:line: " prefix where one is given.
struct Case {
  const char* source;
  const char* expected;
};

// Errors never throw out of here. A template that fails to compile returns its message behind
// "COMPILE ERROR: " and is never rendered. A render failure returns behind "RENDER ERROR: ". An
// expected output can therefore only match a failure if it carries the same prefix.
std::string renderSource(const std::string& source, const values::HostMap& context = {}) {
  auto t = compileString(source, "/virtual/page.jinja2");
  if (!t.ok()) return "COMPILE ERROR: " + t.error().message;
  // Nothing is written under "/virtual"; it is only the page directory passed to render.
  auto r = render(*t, context, "/virtual");
  if (!r.ok()) return "RENDER ERROR: " + r.error().message;
  return *r;
}

void expectCases(std::initializer_list<Case> cases) {
  // Every case renders with an empty context. The template text is streamed into the failure
  // message so the failing entry of a long table can be identified.
  for (const Case& c : cases) EXPECT_EQ(renderSource(c.source), c.expected) << "template: " << c.source;
}

// By default a tag leaves the spaces before it and the newline after it in place, which is why the
// first case keeps "  \n" twice. A `-` on a tag side strips all whitespace, newlines included, on
// that side. A `+` keeps it. The last case shows that "}}" inside a string literal, or in nested
// dict braces, does not close the print tag.
TEST(EngineWhitespace, TagsKeepSurroundingTextUnlessTrimmed) {
  expectCases({
      {"line1\n  {% if true %}\n  yes\n  {% endif %}\nend", "line1\n  \n  yes\n  \nend"},
      {"a  {%- if true -%}  b  {%- endif -%}  c", "abc"},
      {"a {{- 'x' -}} b {#- comment -#} c", "axbc"},
      {"a {{+1 }} b {%+ if true +%} c{% endif %} {#+ d +#}", "a 1 b  c "},
      {"{%- for x in [1, 2] -%}\n  {{ x }}\n{%- endfor %}", "12"},
      {"  {%- raw -%}  {{ x }}  {%- endraw -%}  y", "{{ x }}y"},
      {"{% raw %}{% if %}{{ }}{% endraw %}", "{% if %}{{ }}"},
      {"x{# a {{ comment }}\nover lines #}y", "xy"},
      {"{{ '}}' }}{{ {'a': 1}['a'] }}{{ {'b': {'c': 2}}}}", "}}1{'b': {'c': 2}}"},
  });
}

// Line endings are normalised before the final newline is dropped. So "\r\n" and a lone "\r" both
// count as one newline, and only one of two trailing newlines goes: "text\n\n" gives "text\n".
TEST(EngineWhitespace, NewlinesAreNormalisedAndOneFinalNewlineDropped) {
  expectCases({
      {"a\r\nb\rc", "a\nb\nc"},
      {"text\n", "text"},
      {"text\n\n", "text\n"},
      {"{{ 1 }}\r\n", "1"},
  });
}

// A literal with an exponent is a float, so 1e3 prints "1000.0" while 0x1F is the int 31. A bare
// undefined value prints as nothing, but inside a list its repr shows as "Undefined". Chained
// attributes of `missing` stay undefined instead of failing.
TEST(EngineExpressions, LiteralsPrintAsPython) {
  expectCases({
      {"{{ 3 }} {{ 3.0 }} {{ 1e16 }} {{ 1e-5 }} {{ 0.1 + 0.2 }} {{ 1.5e-3 }}", "3 3.0 1e+16 1e-05 0.30000000000000004 0.0015"},
      {"{{ 0x1F }} {{ 1_000 }} {{ 0o17 }} {{ 0b11 }} {{ 1e3 }}", "31 1000 15 3 1000.0"},
      {"{{ true }} {{ False }} {{ none }}|{{ missing }}|{{ missing.deeper.still }}|", "True False |||"},
      {"{{ [none, 1.0, 'a', \"it's\", (1,)] }} {{ {'a': none, 2: [3]} }} {{ () }} {{ [missing] }}",
       "[None, 1.0, 'a', \"it's\", (1,)] {'a': None, 2: [3]} () [Undefined]"},
      {"{{ 'a\\tb\\x41\\u00e9\\n\\\\q\\d' }}", "a\tbA\xc3\xa9\n\\q\\d"},
      {"{{ 'ab' \"cd\" }} {{ 1, 2 }} {{ [1, 2,] }}", "abcd (1, 2) [1, 2]"},
  });
}

// Division floors toward negative infinity: -7 // 2 is -4, and -7 % 3 is 2, taking the sign of the
// divisor. With `~`, none becomes "None" while `missing` becomes empty, which is why the result
// reads "12NoneTrue". `%d` truncates 2.7 to 2. A conditional without else yields undefined, which
// prints empty.
TEST(EngineExpressions, OperatorsFollowPython) {
  expectCases({
      {"{{ 3 / 2 }} {{ 4 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ -7 % 3 }} {{ 7.5 // 2 }} {{ 2 ** -1 }}",
       "1.5 2.0 3 -4 2 3.0 0.5"},
      // Jinja2's ** is left-associative, and unary minus binds tighter than it.
      {"{{ 2 ** 3 ** 2 }} {{ -2 ** 2 }} {{ (1 + 2) * 3 }} {{ 10 - 2 - 3 }} {{ 2 * 3 % 4 }}", "64 4 9 5 2"},
      {"{{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }} {{ 1 == 1.0 }} {{ true == 1 }} {{ (1, 2) == [1, 2] }}",
       "True False True True False"},
      {"{{ 'a' in 'cat' }} {{ 2 not in [1] }} {{ 'k' in {'k': 1} }} {{ 'x' in missing }}", "True True True False"},
      {"{{ 0 or 'x' }} {{ 1 and 'y' }} {{ 0 and 1 }} {{ '' or [] }} {{ not 1 == 2 }}", "x y 0 [] True"},
      {"{{ 1 ~ 2 ~ none ~ missing ~ true }} {{ 'ab' * 2 }} {{ [1] * 3 }} {{ [1] + [2] }}", "12NoneTrue abab [1, 1, 1] [1, 2]"},
      {"{{ '%05.2f|%-4s|%r|%x' % (3.14159, 'ab', 'q', 255) }} {{ '%(a)s-%(b)d' % {'a': 1, 'b': 2.7} }} {{ '%d%%' % 5 }}",
       "03.14|ab  |'q'|ff 1-2 5%"},
      {"{{ 1 if 0 }}|{{ 'x' if false else 'y' }}", "|y"},
      // Beyond 64 bits integers become floats (Python would keep an exact big integer).
      {"{{ 9223372036854775807 + 1 }}", "9.223372036854776e+18"},
  });
}

// `a.1` indexes like `a[1]`. Out-of-range indexes and absent attributes or keys are undefined and
// print empty rather than failing. String indexes and length count code points, not bytes, so the
// two-byte é is one character and the length is 5. `items()` follows insertion order, b before a.
TEST(EngineExpressions, AttributesItemsAndSlices) {
  expectCases({
      {"{% set a = [5, 6] %}{{ a.1 }}{{ a[0] }}{{ a[-1] }}|{{ a[9] }}|{{ a.x }}|", "656|||"},
      {"{% set d = {'items': 1, 'k': {'n': 2}} %}{{ d.k.n }} {{ d['k']['n'] }} {{ d['items'] }} {{ d.nope }}|",
       "2 2 1 |"},
      {"{{ 'abc'[::-1] }} {{ [1, 2, 3, 4][1:] }} {{ [1, 2, 3, 4, 5][::2] }} {{ [1, 2, 3][5:] }} {{ (1, 2, 3)[:-1] }}",
       "cba [2, 3, 4] [1, 3, 5] [] (1, 2)"},
      {"{{ 'h\xc3\xa9llo'[1] }} {{ 'h\xc3\xa9llo'[1:3] }} {{ 'h\xc3\xa9llo'|length }}", "\xc3\xa9 \xc3\xa9l 5"},
      {"{% set x = {'b': 1, 'a': 2} %}{% for k, v in x.items() %}{{ k }}={{ v }};{% endfor %}", "b=1;a=2;"},
  });
}

// Escaping applies only to plain strings printed inside the block; the number 1 and text outside
// the block pass through as is. The output of a set block or a macro called inside the block is
// not escaped again. A set inside the block does not survive past its end, so `inner` prints
// empty.
TEST(EngineAutoescape, EscapesUnsafeTextInsideTheBlockOnly) {
  expectCases({
      {"{{ '<b>' }}{% autoescape true %}{{ '<b>' }}{{ '<' ~ 'x' }}{{ 1 }}{% endautoescape %}", "<b>&lt;b&gt;&lt;x1"},
      {"{% autoescape true %}{% set s %}<i>{% endset %}{{ s }}{% macro m() %}<p>{% endmacro %}{{ m() }}{% endautoescape %}",
       "<i><p>"},
      {"{% autoescape false %}{{ '<b>' }}{% endautoescape %}", "<b>"},
      {"{% autoescape true %}{% set inner = 1 %}{% endautoescape %}[{{ inner }}]", "[]"},
  });
}

// In the second case `x` is set only on the first iteration and is gone in the second, giving
// "5,,". An `if` body is not a scope, so `q` survives. In the `with` case, `b = a` reads the outer
// 5. After endwith `a` is 5 again and `c` is undefined, giving "155".
TEST(EngineScopes, AssignmentsFollowJinja2Scoping) {
  expectCases({
      // A loop iteration has its own scope; nothing set inside leaks out or into the next iteration.
      {"{% set c = 0 %}{% for i in [1, 2, 3] %}{% set c = c + i %}{{ c }},{% endfor %}|{{ c }}", "1,2,3,|0"},
      {"{% for i in [1, 2] %}{% if loop.first %}{% set x = 5 %}{% endif %}{{ x }},{% endfor %}", "5,,"},
      {"{% if true %}{% set q = 1 %}{% endif %}{{ q }}", "1"},
      // `with` values are evaluated in the outer scope.
      {"{% set a = 5 %}{% with a = 1, b = a %}{{ a }}{{ b }}{% set c = 3 %}{% endwith %}{{ a }}{{ c }}", "155"},
      {"{% set a, b = 1, 2 %}{{ a }}{{ b }}{% set (c, d), e = [3, 4], 5 %}{{ c }}{{ d }}{{ e }}", "12345"},
      {"{% set x %}ab{{ 1 }}{% endset %}[{{ x }}]", "[ab1]"},
      {"{% set x | upper %}ab{% endset %}{{ x }}", "AB"},
      // Macros see top-level names as they are when called, and the loop they are defined in.
      {"{% set y = 1 %}{% macro m() %}{{ y }}{{ z }}{% endmacro %}{% set y = 2 %}{% set z = 3 %}{{ m() }}", "23"},
      {"{% for i in [7] %}{% macro m() %}{{ i }}{% endmacro %}{{ m() }}{% endfor %}", "7"},
  });
}

// First iteration, traced: index 1, index0 0, a 1, b 2, previtem empty, nextitem (3, 4), first
// True, last False, revindex 2, revindex0 1, length 2, depth 1, depth0 0. The inline `if` filter
// runs before counting, so length is 2 for [3, 2] and cycle alternates over the kept items only.
// `loop(item)` re-enters the body with depth one higher.
TEST(EngineLoops, LoopObjectAndElse) {
  expectCases({
      {"{% for a, b in [(1, 2), (3, 4)] %}{{ loop.index }}{{ loop.index0 }}{{ a }}{{ b }}{{ loop.previtem }}"
       "{{ loop.nextitem }}{{ loop.first }}{{ loop.last }}{{ loop.revindex }}{{ loop.revindex0 }}"
       "{{ loop.length }}{{ loop.depth }}{{ loop.depth0 }};{% endfor %}",
       "1012(3, 4)TrueFalse21210;2134(1, 2)FalseTrue10210;"},
      {"{% for x in [3, 1, 2] if x > 1 %}{{ loop.length }}{{ loop.revindex }}{{ loop.cycle('a', 'b') }}{% else %}none{% endfor %}",
       "22a21b"},
      {"{% for x in [] %}{% else %}E{% endfor %}{% for x in missing %}{% else %}U{% endfor %}", "EU"},
      {"{% for x in [1, 1, 2] %}{{ loop.changed(x) }}{% endfor %}", "TrueFalseTrue"},
      {"{% for c in 'ab' %}{{ c }}.{% endfor %}{% for k in {'x': 1, 'y': 2} %}{{ k }}{% endfor %}", "a.b.xy"},
      {"{% for item in [[1, [2, [3]]], 4] recursive %}({{ loop.depth }}:"
       "{% if item[0] is defined %}{{ loop(item) }}{% else %}{{ item }}{% endif %}){% endfor %}",
       "(1:(2:1)(2:(3:2)(3:(4:3))))(1:4)"},
  });
}

// A default may use earlier arguments, so m(5) gives b = "5x". Surplus positional arguments
// collect in the varargs tuple and unknown keywords in the kwargs dict. A missing argument is
// undefined and prints empty, as in "[1|]". `m.caller` is False because m's body never calls
// caller.
TEST(EngineMacros, ArgumentsDefaultsCallerAndCallBlocks) {
  expectCases({
      {"{% macro m(a, b=a ~ 'x') %}{{ a }}{{ b }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ m(1, 2, 3, z=4) }}|{{ m(5) }}",
       "12(3,){'z': 4}|55x(){}"},
      {"{% macro m(a, b) -%}\n[{{ a }}|{{ b }}]\n{%- endmacro %}{{ m(b=2, a=1) }}{{ m(1) }}", "[1|2][1|]"},
      {"{% macro m(name) %}<{{ caller(name) }}>{% endmacro %}{% call(n) m('bob') %}hi {{ n }}{% endcall %}", "<hi bob>"},
      {"{% macro m() %}<{{ caller() }}>{% endmacro %}{% call m() %}inner{% endcall %}", "<inner>"},
      {"{% macro m(x) %}{% endmacro %}{{ m.name }} {{ m.arguments }} {{ m.caller }}", "m ('x',) False"},
      {"{% macro r(n) %}{{ n }}{% if n > 0 %}{{ r(n - 1) }}{% endif %}{% endmacro %}{{ r(3) }}", "3210"},
      {"{% filter upper %}hi {{ 'x' }}{% endfilter %}", "HI X"},
  });
}

TEST(EngineErrors, CompileErrorsNameTheLine) {
  struct ErrorCase {
    const char* source;
    const char* message;
  };
  const ErrorCase cases[] = {
      {"line1\n{% if %}", "/virtual/page.jinja2:2: Expected an expression, got end of statement block"},
      {"{% for x in y %}\n", "/virtual/page.jinja2:1: unexpected end of template, expected 'endfor' or 'else'"},
      {"a\n\n{% endif %}", "/virtual/page.jinja2:3: Encountered unknown tag 'endif'."},
      {"{{ a b }}", "/virtual/page.jinja2:1: expected token 'end of print statement', got 'b'"},
      {"x\n{{ 'open }}", "/virtual/page.jinja2:2: unexpected char '''"},
      {"{% block main-content %}{% endblock %}", "/virtual/page.jinja2:1: Block names in Jinja have to be valid Python"},
      {"{% block x %}{% endblock %}\n{% block x %}{% endblock %}", "/virtual/page.jinja2:2: block 'x' defined twice"},
      {"{{ x|no_such_filter }}", "/virtual/page.jinja2:1: No filter named 'no_such_filter'."},
      {"{{ x is no_such_test }}", "/virtual/page.jinja2:1: No test named 'no_such_test'."},
      {"{% extends 'a' %}{% extends 'b' %}", "/virtual/page.jinja2:1: extended multiple times"},
      {"{% extends name %}", "/virtual/page.jinja2:1: extends needs the parent's name as a string literal"},
      {"{% do x %}", "/virtual/page.jinja2:1: Encountered unknown tag 'do'."},
      {"{% for x in y %}{% break %}{% endfor %}", "Encountered unknown tag 'break'."},
      {"{{ 1 + }}", "/virtual/page.jinja2:1: unexpected end of print statement"},
      {"{% macro m(a=1, b) %}{% endmacro %}", "non-default argument follows default argument"},
      {"{# never closed", "/virtual/page.jinja2:1: missing end of comment tag"},
      {"{% block b required %}text{% endblock %}", "Required blocks can only contain comments or whitespace"},
  };
  for (const auto& c : cases) {
    auto t = compileString(c.source, "/virtual/page.jinja2");
    // ASSERT stops the test here, before t.error() is read for a source that compiled.
    ASSERT_FALSE(t.ok()) << "template: " << c.source;
    EXPECT_NE(t.error().message.find(c.message), std::string::npos)
        << "template: " << c.source << "\nmessage: " << t.error().message;
  }
}

// These sources compile and fail only while rendering. An undefined value that prints as empty
// still fails when it is called or used in arithmetic. A failure inside a macro names the line of
// the macro body (2), not the line of the call (4).
TEST(EngineErrors, RenderErrorsNameTheLine) {
  struct ErrorCase {
    const char* source;
    const char* message;
  };
  const ErrorCase cases[] = {
      {"ok\n{{ foo() }}", "/virtual/page.jinja2:2: 'foo' is undefined"},
      {"{{ user.name + 1 }}", "/virtual/page.jinja2:1: 'user.name' is undefined"},
      {"\n\n{{ 1 / 0 }}", "/virtual/page.jinja2:3: division by zero"},
      {"{{ 'a' + 1 }}", "can only concatenate str (not \"int\") to str"},
      {"{{ 1 < 'a' }}", "'<' not supported between instances of 'int' and 'str'"},
      {"{% for a, b in [1] %}{% endfor %}", "'int' object is not iterable"},
      {"{% for a, b in [(1, 2, 3)] %}{% endfor %}", "too many values to unpack (expected 2)"},
      {"{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", "macro 'm' takes not more than 1 argument(s)"},
      {"{% macro m(a) %}{% endmacro %}{{ m(x=1) }}", "macro 'm' takes no keyword argument 'x'"},
      {"{% macro m() %}{% endmacro %}{% call m() %}{% endcall %}", "macro 'm' takes no keyword argument 'caller'"},
      {"{% set x = 1 %}{% set x.y = 2 %}", "cannot assign attribute on non-namespace object"},
      {"{% macro m() %}\n{{ 1 // 0 }}{% endmacro %}\n\n{{ m() }}", "/virtual/page.jinja2:2: integer division or modulo by zero"},
      {"{% macro r() %}{{ r() }}{% endmacro %}{{ r() }}", "maximum recursion depth exceeded"},
      {"{{ [1, 2].nope() }}", "'list object' has no attribute 'nope'"},
  };
  for (const auto& c : cases) {
    std::string out = renderSource(c.source);
    // rfind(prefix, 0) == 0 means the output starts with the prefix, so a compile error here would
    // fail the check.
    EXPECT_EQ(out.rfind("RENDER ERROR: ", 0), 0u) << "template: " << c.source << "\noutput: " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << "template: " << c.source << "\noutput: " << out;
  }
}

// HostValue(3.0) prints "3.0" while HostValue::integer(4) prints "4". The plain 1 in the list and
// in the map also come out as 1.0. The map's keys print as 'a' before 'k'. A host null prints as
// nothing.
TEST(EngineContext, HostValuesBecomePythonValues) {
  values::HostMap ctx{
      {"n", values::HostValue(3.0)},
      {"i", values::HostValue::integer(4)},
      {"s", values::HostValue("<b>")},
      {"flag", values::HostValue(true)},
      {"nothing", values::HostValue(nullptr)},
      {"list", values::HostValue(values::HostList{1, "a", nullptr})},
      {"map", values::HostValue(values::HostMap{{"k", "v"}, {"a", 1}})},
  };
  EXPECT_EQ(renderSource("{{ n }} {{ i }} {{ s }} {{ flag }} [{{ nothing }}] {{ list }} {{ map }} {{ map.k }} {{ n is defined }}",
                         ctx),
            "3.0 4 <b> True [] [1.0, 'a', None] {'a': 1.0, 'k': 'v'} v True");
}

// Three sources that nest very deeply: 20000 attribute accesses, a chain of 50000 additions, and
// 500 nested parentheses. Each must come back as an error string, from compiling or from
// rendering, and finding "ERROR" matches either prefix.
TEST(EngineContext, DeepNestingIsAnErrorNotACrash) {
  std::string deep = "{{ a";
  for (int i = 0; i < 20000; ++i) deep += ".b";
  deep += " }}";
  std::string sum = "{{ 1";
  for (int i = 0; i < 50000; ++i) sum += " + 1";
  sum += " }}";
  std::string parens = "{{ " + std::string(500, '(') + "1" + std::string(500, ')') + " }}";
  for (const std::string& src : {deep, sum, parens}) {
    std::string out = renderSource(src);
    EXPECT_NE(out.find("ERROR"), std::string::npos) << out.substr(0, 200);
  }
}

}  // namespace
}  // namespace kiln::jinja
