// Golden templates: each directory under the corpus holds template.jinja2 (and the files it
// extends, includes or imports), an optional context.json and expected.html as Python's Jinja2
// renders it (scripts/gen_jinja_corpus.py). The cases are found when the binary starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jinja/jinja.h"
#include "support/temp_dir.h"
#include "values/json.h"

namespace kiln::jinja {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = KILN_TEMPLATE_CORPUS;

// Cases that cannot pass until something outside the built-ins changes, with the reason.
// None today; kept so a case blocked on the engine is skipped with its reason rather than dropped.
const std::map<std::string, std::string, std::less<>> kBlocked = {};

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.is_directory() && fs::exists(entry.path() / "template.jinja2")) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Names the first line that differs, so a long page points straight at the fault.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  auto want = splitLines(expected);
  auto got = splitLines(actual);
  std::size_t n = std::max(want.size(), got.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string* w = i < want.size() ? &want[i] : nullptr;
    const std::string* g = i < got.size() ? &got[i] : nullptr;
    if (w && g && *w == *g) continue;
    std::ostringstream out;
    out << "first difference at line " << i + 1 << "\n  expected: " << (w ? "[" + *w + "]" : "(no line)")
        << "\n  actual:   " << (g ? "[" + *g + "]" : "(no line)");
    return out.str();
  }
  return "the texts differ only in a final newline";
}

class TemplateCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(TemplateCorpus, RendersAsJinja2) {
  const std::string& name = GetParam();
  if (auto it = kBlocked.find(name); it != kBlocked.end()) GTEST_SKIP() << it->second;
  const fs::path dir = kCorpus / name;

  values::HostMap context;
  if (fs::exists(dir / "context.json")) {
    auto parsed = values::parseJson(testing::readFile((dir / "context.json").string()));
    ASSERT_TRUE(parsed.ok()) << name << ": context.json: " << parsed.error().message;
    ASSERT_TRUE(parsed->isMap()) << name << ": context.json is not an object";
    context = parsed->asMap();
  }

  auto tmpl = compileFile((dir / "template.jinja2").string());
  ASSERT_TRUE(tmpl.ok()) << name << ": compile: " << tmpl.error().message;
  auto out = render(*tmpl, context, dir.string());
  ASSERT_TRUE(out.ok()) << name << ": render: " << out.error().message;

  const std::string expected = testing::readFile((dir / "expected.html").string());
  if (*out != expected) {
    ADD_FAILURE() << name << ": " << firstDifference(expected, *out);
    EXPECT_EQ(expected, *out) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateCorpus, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace kiln::jinja
