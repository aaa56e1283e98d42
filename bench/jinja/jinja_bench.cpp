// Compile and render of a realistic page: a layout with blocks and an include, a page that
// extends it and loops over 20 items through a macro. Compiling happens on every request, so
// it is measured on its own and together with rendering.

#include <benchmark/benchmark.h>

#include <string>

#include "jinja/jinja.h"
#include "support/temp_dir.h"

namespace {

using kiln::jinja::compileFile;
using kiln::jinja::render;

// Benchmarks a three-file template site. A layout has title and content blocks and a nav include,
// and a page extends it, rendering each of 20 items through a card macro. Site writes the files
// into a temporary directory and makeContext builds the variables they read. The benchmarks time
// compileFile alone, repeated renders of one compiled template, and both together per iteration.
// The layout also tests request.query.debug, which the context leaves as an empty map.
const char* kLayout = R"(<!doctype html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>{% block title %}Site{% endblock %} - {{ site.name }}</title>
  <link rel="stylesheet" href="{{ base_url }}/style.css">
</head>
<body>
  {% include "_nav.jinja2" %}
  <main>
  {% block content %}{% endblock %}
  </main>
  <footer>&copy; {{ site.year }} {{ site.name }}{% if request.query.debug %} (debug){% endif %}</footer>
</body>
</html>
)";

// Each link's href is compared with request.path, so of the four context links only /items gets
// the active class.
const char* kNav = R"(<nav>
  <ul>
  {%- for link in site.links %}
    <li{% if link.href == request.path %} class="active"{% endif %}><a href="{{ link.href }}">{{ link.title }}</a></li>
  {%- endfor %}
  </ul>
</nav>
)";

// The macro marks the first item featured through loop.first, prints price with two decimals and
// lists tags; a rule follows every fifth item, and the else branch runs only for an empty list.
const char* kPage = R"({% extends "_layout.jinja2" %}
{% macro card(item, featured=false) -%}
  <article class="card{{ ' featured' if featured }}">
    <h2><a href="/items/{{ item.id }}">{{ item.title }}</a></h2>
    <p>{{ item.summary }}</p>
    <span class="price">{{ "%.2f" % item.price }}</span>
    {%- if item.tags %}
    <ul class="tags">{% for tag in item.tags %}<li>{{ tag }}</li>{% endfor %}</ul>
    {%- endif %}
  </article>
{%- endmacro %}
{% block title %}Items ({{ items|length }}){% endblock %}
{% block content %}
  <h1>{{ heading }}</h1>
  {% for item in items %}
    {{ card(item, featured=loop.first) }}
    {% if loop.index is divisibleby 5 %}<hr>{% endif %}
  {% else %}
    <p>No items.</p>
  {% endfor %}
  <p>{{ items|length }} items, page {{ page }} of {{ pages }}.</p>
{% endblock %}
)";

// Builds four nav links and 20 items with ids 0 to 19, prices 9.5 to 28.5 and three tags each,
// plus request data whose path matches the /items link.
kiln::values::HostMap makeContext() {
  using kiln::values::HostList;
  using kiln::values::HostMap;
  using kiln::values::HostValue;
  HostList links;
  for (const char* name : {"home", "items", "about", "contact"}) {
    links.push_back(HostMap{{"href", std::string("/") + name}, {"title", name}});
  }
  HostList items;
  for (int i = 0; i < 20; ++i) {
    items.push_back(HostMap{{"id", i},
                            {"title", "Item number " + std::to_string(i)},
                            {"summary", "A short summary of the item, long enough to look like real text."},
                            {"price", 9.5 + i},
                            {"tags", HostList{"red", "large", "sale"}}});
  }
  return HostMap{
      {"site", HostMap{{"name", "Kiln"}, {"year", 2024}, {"links", links}}},
      {"request", HostMap{{"path", "/items"}, {"query", HostMap{}}, {"method", "GET"}}},
      {"base_url", "http://localhost:8080"},
      {"heading", "All items"},
      {"items", items},
      {"page", 1},
      {"pages", 3},
  };
}

struct Site {
  kiln::testing::TempDir dir;
  std::string page;
  // Layout and nav are written under the names the page and layout refer to; only the page path is
  // kept, since compileFile starts from it.
  Site() {
    dir.write("_layout.jinja2", kLayout);
    dir.write("_nav.jinja2", kNav);
    page = dir.write("items.jinja2", kPage);
  }
};

void BM_Compile(benchmark::State& state) {
  Site site;
  for (auto _ : state) {
    // A failed compile marks the run skipped with the template error's message.
    auto t = compileFile(site.page);
    if (!t.ok()) state.SkipWithError(t.error().message.c_str());
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Compile);

void BM_Render(benchmark::State& state) {
  Site site;
  auto ctx = makeContext();
  // Compiled once before the loop; render is also given the site directory as its third argument.
  auto t = compileFile(site.page);
  if (!t.ok()) {
    state.SkipWithError(t.error().message.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = render(*t, ctx, site.dir.path());
    if (!out.ok()) state.SkipWithError(out.error().message.c_str());
    // Bytes count rendered output, so throughput reads as HTML produced per second.
    bytes += out.ok() ? out->size() : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Render);

void BM_CompileAndRender(benchmark::State& state) {
  Site site;
  auto ctx = makeContext();
  for (auto _ : state) {
    // Compiling is redone every iteration, the per-request cost the other two benchmarks measure
    // apart.
    auto t = compileFile(site.page);
    if (!t.ok()) {
      state.SkipWithError(t.error().message.c_str());
      break;
    }
    auto out = render(*t, ctx, site.dir.path());
    if (!out.ok()) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CompileAndRender);

}  // namespace

BENCHMARK_MAIN();
