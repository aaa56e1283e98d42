// The CommonMark examples run through the converter. An example without raw HTML must give
// exactly the expected HTML (void tags without the slash). An example with raw HTML must give
// what cmark's own safe mode gives, and nothing but the renderer's own tags.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "markdown/cmark_handles.h"
#include "markdown/convert.h"
#include "values/json.h"

#ifndef KILN_COMMONMARK_EXAMPLES
#error "KILN_COMMONMARK_EXAMPLES must name the generated examples file"
#endif

namespace kiln::markdown {
namespace {

// One record from the generated examples file: the input, the expected HTML, its section and its
// example number.
struct Example {
  std::string markdown;
  std::string html;
  std::string section;
  int number = 0;
};

// On failure this returns an empty list and sets problem to the reason. An empty path means the
// examples were never generated. A JSON object carries an "error" string. Otherwise the list must
// hold maps with all four keys, and at() throws if one is missing.
std::vector<Example> loadExamples(std::string& problem) {
  const std::string path = KILN_COMMONMARK_EXAMPLES;
  if (path.empty()) {
    problem = "node was not found when the build was configured, so the examples were not generated";
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot read " + path;
    return {};
  }
  std::stringstream text;
  text << in.rdbuf();
  auto doc = values::parseJson(text.str());
  if (!doc) {
    problem = "reading " + path + ": " + doc.error().message;
    return {};
  }
  if (doc->isMap()) {
    auto it = doc->asMap().find("error");
    problem = it != doc->asMap().end() && it->second.isString() ? it->second.asString() : "unexpected JSON object";
    return {};
  }
  std::vector<Example> out;
  for (const auto& v : doc->asList()) {
    const auto& m = v.asMap();
    out.push_back({m.at("markdown").asString(), m.at("html").asString(), m.at("section").asString(),
                   static_cast<int>(m.at("number").asNumber())});
  }
  return out;
}

// Turns every " />" into ">", so "<br />" becomes "<br>", matching the renderer's void tags.
std::string withoutVoidSlash(std::string s) {
  RE2::GlobalReplace(&s, " />", ">");
  return s;
}

// The buffer is owned by a pointer that frees it with cmark's default allocator. A null result
// gives "".
std::string cmarkRender(const std::string& md, int options) {
  CmarkBufferPtr out(cmark_markdown_to_html(md.data(), md.size(), options),
                     CmarkBufferFree{cmark_get_default_mem_allocator()});
  return out ? std::string(out.get()) : std::string();
}

// Every "<" in the renderer's output opens one of its own tags or the omitted-HTML comment;
// returns the first one that is neither, or "".
std::string foreignTag(const std::string& html) {
  // Compiled once. It covers every tag the renderer emits, plus the omission comment.
  static const RE2 own(
      "<(?:/?(?:p|h[1-6]|ul|li|blockquote|pre|em|strong|code|a|ol)|ol start=\"[0-9]+\"|"
      "code class=\"language-[^\"<>]*\"|a href=\"[^\"<>]*\"(?: title=\"[^\"<>]*\")?|"
      "img src=\"[^\"<>]*\" alt=\"[^\"<>]*\"(?: title=\"[^\"<>]*\")?|br|hr|!-- raw HTML omitted --)>");
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string::npos) {
    re2::StringPiece rest(html.data() + pos, html.size() - pos);
    // Consume matches only at the start of rest and advances rest past the tag. On failure, up to
    // 40 characters from the "<" are returned for the message.
    if (!RE2::Consume(&rest, own)) return html.substr(pos, 40);
    // Resumes the search just after the matched tag, using the remaining length.
    pos = html.size() - rest.size();
  }
  return "";
}

TEST(CommonMarkExamples, Conform) {
  std::string problem;
  std::vector<Example> examples = loadExamples(problem);
  ASSERT_TRUE(problem.empty()) << problem;
  // The count is fixed, so a different examples file fails here before any comparison.
  ASSERT_EQ(examples.size(), 652u);

  int exact = 0, rawHtml = 0;
  for (const Example& ex : examples) {
    SCOPED_TRACE("example " + std::to_string(ex.number) + " (" + ex.section + ")");
    const std::string ours = markdownToHTML(ex.markdown);
    // An example counts as raw HTML exactly when cmark's unsafe and default modes render it
    // differently.
    const bool hasRaw = cmarkRender(ex.markdown, CMARK_OPT_UNSAFE) != cmarkRender(ex.markdown, CMARK_OPT_DEFAULT);
    if (!hasRaw) {
      ++exact;
      EXPECT_EQ(ours, withoutVoidSlash(ex.html)) << "markdown: " << ::testing::PrintToString(ex.markdown);
    } else {
      ++rawHtml;
      EXPECT_EQ(ours, withoutVoidSlash(cmarkRender(ex.markdown, CMARK_OPT_DEFAULT)))
          << "markdown: " << ::testing::PrintToString(ex.markdown);
      // Besides matching cmark's safe output, the result must contain the omission marker.
      EXPECT_NE(ours.find(kRawHtmlOmitted), std::string::npos) << ours;
    }
    EXPECT_EQ(foreignTag(ours), "") << "markdown: " << ::testing::PrintToString(ex.markdown) << "\nours: " << ours;
  }
  std::cout << "CommonMark examples: " << exact << " compared exactly, " << rawHtml
            << " with raw HTML checked for omission\n";
  // The two counts are also recorded as test properties in gtest's report.
  RecordProperty("exact", exact);
  RecordProperty("raw_html", rawHtml);
}

}  // namespace
}  // namespace kiln::markdown
