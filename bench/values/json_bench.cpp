// JSON reading and writing of a typical handler result: a list of 100 records.
#include <benchmark/benchmark.h>

#include "values/json.h"
#include "values/number_text.h"

namespace {

using kiln::values::HostList;
using kiln::values::HostMap;
using kiln::values::HostValue;

// Times writing and parsing the JSON form of one host value, and formatting single numbers.
// records builds 100 rows, each with an integer id, a title with angle brackets and an ampersand,
// a fractional score, a boolean, three tags (one with non-ASCII bytes) and a null author, plus a
// count. BM_ParseJson parses text made by writeJson, so reading and writing are measured on the
// same document.
HostValue records() {
  HostList rows;
  for (int i = 0; i < 100; ++i) {
    rows.emplace_back(HostMap{{"id", i},
                              {"title", "Post number " + std::to_string(i) + " <draft> & notes"},
                              {"score", i * 0.37},
                              {"published", i % 2 == 0},
                              {"tags", HostList{"a", "b\xC3\xA9", "c"}},
                              {"author", nullptr}});
  }
  return HostMap{{"rows", std::move(rows)}, {"count", 100}};
}

void BM_WriteJson(benchmark::State& state) {
  const HostValue v = records();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = kiln::values::writeJson(v);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteJson);

void BM_ParseJson(benchmark::State& state) {
  const std::string text = *kiln::values::writeJson(records());
  for (auto _ : state) {
    auto v = kiln::values::parseJson(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson);

void BM_NumberText(benchmark::State& state) {
  // An integral value, fractions with and without an exact binary form, a large value and a tiny
  // one.
  const double values[] = {3, 0.1, 1234567.5, 1e-7, 42.25};
  for (auto _ : state) {
    for (double d : values) benchmark::DoNotOptimize(kiln::values::numberText(d));
  }
}
BENCHMARK(BM_NumberText);

}  // namespace

BENCHMARK_MAIN();
