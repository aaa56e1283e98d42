// Converting a page of about 5 KiB, and finding its annotation.

#include <benchmark/benchmark.h>

#include <string>

#include "markdown/annotation.h"
#include "markdown/convert.h"

namespace {

// Times converting one markdown page to HTML and finding its annotation on that same page.
// samplePage starts with a layout annotation comment and a title. It then repeats one section
// until the page reaches 5 KiB; each section holds a heading, inline markup, a list with an image,
// a quote and a fenced code block. Both benchmarks report throughput in input bytes.
std::string samplePage() {
  const std::string section =
      "## Section heading\n\n"
      "A paragraph with *emphasis*, **strong text**, `inline code` and a [link](https://example.com/a?b=1).\n"
      "It wraps onto a second line & carries \"quotes\" <span>and a tag</span>.\n\n"
      "- first item\n- second item with ![an image](/img/a.png \"title\")\n- third item\n\n"
      "> A block quote\n> over two lines.\n\n"
      "```lua\nlocal x = 1\nprint(x < 2)\n```\n\n";
  std::string page = "<!-- _layout:content -->\n\n# Title\n\n";
  while (page.size() < 5 * 1024) page += section;
  return page;
}

void BM_MarkdownToHtml(benchmark::State& state) {
  const std::string page = samplePage();
  for (auto _ : state) benchmark::DoNotOptimize(kiln::markdown::markdownToHTML(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_MarkdownToHtml);

void BM_ParseAnnotation(benchmark::State& state) {
  const std::string page = samplePage();
  for (auto _ : state) benchmark::DoNotOptimize(kiln::markdown::parseAnnotation(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseAnnotation);

}  // namespace

BENCHMARK_MAIN();
