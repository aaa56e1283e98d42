/*
 * Tests Markdown pages that are rendered into a layout block: the page's first line is an HTML
 * comment annotation naming the layout and the block, and the converted HTML fills that block. The
 * fixture writes the layout _base.jinja2 into a temporary directory, and a test server serves that
 * directory. The page() helper writes one Markdown file and fetches it over HTTP. The tests cover
 * conversion rules, template syntax evaluated in the body, error replies driven by a parameter
 * table, concurrent requests, and the functions renderMarkdown and readMarkdownFile called
 * directly.
 */
#include "site/markdown_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace kiln::site {
namespace {

using testing::HttpResponse;
using testing::TempDir;
using testing::TestServer;

// Content types expected for a rendered page and for an error reply.
const std::string kHtml = "text/html; charset=utf-8";
const std::string kPlain = "text/plain; charset=utf-8";

// A project with one layout, _base.jinja2, that has a content block between markers.
class MarkdownPage : public ::testing::Test {
 protected:
  MarkdownPage() {
    // The content block sits inside <main>, and the side block has the default text "side", so
    // each expected body shows which block was filled and that the other block kept its default.
    dir_.write("_base.jinja2", "<main>{% block content %}{% endblock %}</main>\n<aside>{% block side %}side{% endblock %}</aside>\n");
  }

  // The name is both the file path relative to the project and the URL path, so "docs/page.md" is
  // written there and fetched as "/docs/page.md".
  HttpResponse page(const std::string& name, const std::string& markdown) {
    dir_.write(name, markdown);
    return server_.get("/" + name);
  }

  TempDir dir_;
  // Members are initialized in declaration order, so dir_ exists before the server is started on
  // its path.
  TestServer server_{dir_.path()};
};

TEST_F(MarkdownPage, RendersTheHtmlAsTheLayoutsBlock) {
  HttpResponse res = page("hi.md", "<!-- _base:content -->\n# Hi\n");
  EXPECT_EQ(res.status, 200);
  ASSERT_NE(res.header("Content-Type"), nullptr);
  EXPECT_EQ(*res.header("Content-Type"), kHtml);
  // "# Hi" converts to "\n<h1>Hi</h1>\n\n" inside the block, and the layout's final line feed does
  // not appear in the body.
  EXPECT_EQ(res.body, "<main>\n<h1>Hi</h1>\n\n</main>\n<aside>side</aside>");
}

TEST_F(MarkdownPage, LeavesNoFileBehind) {
  page("hi.md", "<!-- _base:content -->\n# Hi\n");
  std::vector<std::string> names;
  // Lists the project directory after a render, to show that rendering writes nothing beside the
  // layout.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_base.jinja2", "hi.md"}));
}

TEST_F(MarkdownPage, FirstAnnotationWinsAndAllAreRemoved) {
  dir_.write("_other.jinja2", "OTHER{% block content %}{% endblock %}");
  // Only the first annotation picks the layout; the second one is stripped, so neither "OTHER" nor
  // a comment appears in the output.
  HttpResponse res = page("two.md", "<!-- _base:content -->\ntext\n\n<!-- _other:content -->\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<main>\n<p>text</p>\n\n</main>\n<aside>side</aside>");
}

TEST_F(MarkdownPage, ReachedWithoutExtension) {
  dir_.write("guide.md", "<!-- _base:content -->\nGuide\n");
  // The URL has no ".md", yet guide.md is found and rendered.
  HttpResponse res = server_.get("/guide");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<main>\n<p>Guide</p>\n\n</main>\n<aside>side</aside>");
}

TEST_F(MarkdownPage, ConvertsWithRawHtmlOmittedAndUnsafeLinksEmptied) {
  // Raw HTML blocks and inline tags each become "<!-- raw HTML omitted -->", the javascript: link
  // gets an empty href, and "---" becomes <hr>.
  HttpResponse res = page("c.md", "<!-- _base:content -->\n<div>x</div>\n\n[a](javascript:x) <b>y</b>\n\n---\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            "<main>\n<!-- raw HTML omitted -->\n<p><a href=\"\">a</a> <!-- raw HTML omitted -->y"
            "<!-- raw HTML omitted --></p>\n<hr>\n\n</main>\n<aside>side</aside>");
}

// The converted body is template text: its syntax is evaluated in the request context.
TEST_F(MarkdownPage, EvaluatesTemplateSyntaxInTheBody) {
  // Targets the side block, so <main> stays empty. A single-quoted literal is accepted, while a
  // double-quoted one fails in the error table below.
  dir_.write("t.md", "<!-- _base:side -->\n{{ request.path }} {{ request.query.q }} {{ base_url }} {{ 'single' }}\n");
  HttpResponse res = server_.get("/t.md?q=7");
  EXPECT_EQ(res.status, 200);
  // base_url carries the test server's own port.
  EXPECT_EQ(res.body, "<main></main>\n<aside>\n<p>/t.md 7 http://localhost:" + std::to_string(server_.port()) +
                          " single</p>\n\n</aside>");
}

TEST_F(MarkdownPage, UndefinedBlockShowsTheLayoutAlone) {
  // An unknown block name is not an error: the layout renders with only its own defaults.
  HttpResponse res = page("u.md", "<!-- _base:nosuchblock -->\n# Hidden\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<main></main>\n<aside>side</aside>");
}

// A file of the child's name next to the layout is never read: the child is compiled from memory.
TEST_F(MarkdownPage, IgnoresAFileNamedLikeTheChild) {
  // The file is given the child's name and broken syntax; a 200 reply shows the file was never
  // parsed.
  dir_.write(".md_dyn__base_jinja2.jinja2", "{% broken");
  HttpResponse res = page("hi.md", "<!-- _base:content -->\n# Hi\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<main>\n<h1>Hi</h1>\n\n</main>\n<aside>side</aside>");
}

// Includes in the layout resolve against the layout's directory, not the page's.
TEST_F(MarkdownPage, LayoutIncludesResolveNextToTheLayout) {
  // The page lives in docs/, which has its own _partials/nav.jinja2. Output of "root nav" shows
  // that the include is looked up beside the layout instead.
  dir_.write("_nav.jinja2", "{% include \"_partials/nav.jinja2\" %}|{% block content %}{% endblock %}");
  dir_.write("_partials/nav.jinja2", "root nav");
  dir_.write("docs/_partials/nav.jinja2", "docs nav");
  HttpResponse res = page("docs/page.md", "<!-- _nav:content -->\nbody\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "root nav|\n<p>body</p>\n\n");
}

// One row of the error table: the expected status and either the exact body or its leading part.
struct ErrorCase {
  const char* name;
  std::string markdown;
  int status;
  std::string bodyPrefix;  // the whole body when it ends in "\n"
};

// Lets gtest print a parameter as its row name plus the quoted Markdown in failure messages.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name << ": " << ::testing::PrintToString(c.markdown); }

class MarkdownPageError : public MarkdownPage, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(MarkdownPageError, AnswersWithTheErrorReply) {
  const ErrorCase& c = GetParam();
  // Extra files for particular rows: a layout in a subdirectory, a directory whose name looks like
  // a layout, and a layout whose include is missing.
  dir_.write("_layouts/base.jinja2", "{% block content %}{% endblock %}");
  dir_.mkdir("_folder.jinja2");
  dir_.write("_broken.jinja2", "{% block content %}{% endblock %}{% include '_missing.jinja2' %}");
  HttpResponse res = page("e.md", c.markdown);
  EXPECT_EQ(res.status, c.status);
  ASSERT_NE(res.header("Content-Type"), nullptr);
  EXPECT_EQ(*res.header("Content-Type"), kPlain);
  ASSERT_NE(res.header("X-Content-Type-Options"), nullptr);
  EXPECT_EQ(*res.header("X-Content-Type-Options"), "nosniff");
  // The body must match exactly when bodyPrefix ends in a line feed. Otherwise the engine's
  // description follows the prefix, so the body must also end in a line feed and be longer than
  // the prefix plus that line feed.
  if (c.bodyPrefix.ends_with("\n")) {
    EXPECT_EQ(res.body, c.bodyPrefix);
  } else {
    EXPECT_TRUE(res.body.starts_with(c.bodyPrefix)) << res.body;
    EXPECT_TRUE(res.body.ends_with("\n")) << res.body;
    EXPECT_GT(res.body.size(), c.bodyPrefix.size() + 1) << "the engine's description is missing: " << res.body;
  }
}

// The exact reply when the first line is not an annotation with spaces inside the comment markers,
// including for an empty file.
const std::string kMissing = "Missing template annotation. Add <!-- _template:block --> to your Markdown.\n";

// Rows map to three statuses: 400 for a missing annotation, 404 for a layout that is absent or is
// a directory, and 500 for template parsing or execution errors.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkdownPageError,
    ::testing::Values(
        ErrorCase{"no_annotation", "# Title\n\n{{ request.path }}\n", 400, kMissing},
        ErrorCase{"annotation_without_space", "<!--_base:content-->\n# T\n", 400, kMissing},
        ErrorCase{"empty_file", "", 400, kMissing},
        ErrorCase{"layout_missing", "<!-- _nolayout:content -->\n# T\n", 404, "Template _nolayout not found\n"},
        ErrorCase{"layout_is_directory", "<!-- _folder:content -->\n# T\n", 404, "Template _folder not found\n"},
        ErrorCase{"block_name_not_identifier", "<!-- _base:main-content -->\n# T\n", 500,
                  "Template error: parsing template: "},
        ErrorCase{"lone_block_delimiter", "<!-- _base:content -->\nA {% here\n", 500,
                  "Template error: parsing template: "},
        ErrorCase{"lone_expression_delimiter", "<!-- _base:content -->\nA {{ here\n", 500,
                  "Template error: parsing template: "},
        ErrorCase{"double_quoted_literal", "<!-- _base:content -->\n{{ \"x\" }}\n", 500,
                  "Template error: parsing template: "},
        // The extends line names the layout again from the layout's own directory.
        ErrorCase{"name_with_directory_part", "<!-- _layouts/base:content -->\n# T\n", 500,
                  "Template error: parsing template: "},
        ErrorCase{"include_missing_in_body", "<!-- _base:content -->\n{% include '_nope.jinja2' %}\n", 500,
                  "Template error: executing template: "},
        ErrorCase{"include_missing_in_layout", "<!-- _broken:content -->\n# T\n", 500,
                  "Template error: executing template: "}));

// Both candidate layouts exist. The "nested:" output shows that the one under _layouts/_layouts
// was used, so this name renders here, while it fails with a parse error when only
// _layouts/base.jinja2 exists.
TEST_F(MarkdownPage, DirectoryPartNameReachesALayoutOnlyWhereTheChildLooks) {
  dir_.write("_layouts/base.jinja2", "{% block content %}{% endblock %}");
  dir_.write("_layouts/_layouts/base.jinja2", "nested:{% block content %}{% endblock %}");
  HttpResponse res = page("d.md", "<!-- _layouts/base:content -->\nx\n");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "nested:\n<p>x</p>\n\n");
}

TEST_F(MarkdownPage, ConcurrentPagesWithOneLayoutKeepTheirOwnContent) {
  dir_.write("a.md", "<!-- _base:content -->\nalpha\n");
  dir_.write("b.md", "<!-- _base:content -->\nbeta\n");
  // Sized up front, so each thread writes its own element and no reallocation happens while the
  // threads run.
  std::vector<HttpResponse> got(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value. Even indices fetch a.md and odd indices fetch b.md, so both
    // pages are rendered from the same layout at once.
    threads.emplace_back([&, i] { got[i] = server_.get(i % 2 ? "/b.md" : "/a.md"); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string word = i % 2 ? "beta" : "alpha";
    EXPECT_EQ(got[i].status, 200) << i;
    // Each reply must carry its own page's word, showing that concurrent renders of one layout do
    // not mix content.
    EXPECT_EQ(got[i].body, "<main>\n<p>" + word + "</p>\n\n</main>\n<aside>side</aside>") << i;
  }
}

// The dispatcher only routes existing files here; an unreadable one is answered directly.
TEST(RenderMarkdown, UnreadableFileIsNotFound) {
  TempDir dir;
  dir.mkdir("folder.md");
  // A directory named like a Markdown file and a path that does not exist both get the same 404
  // reply.
  for (const std::string& path : {dir.path() + "/folder.md", dir.path() + "/absent.md"}) {
    http::Response w;
    http::Request r;
    r.Method = "GET";
    r.Path = "/x.md";
    renderMarkdown(w, r, path, dir.path());
    EXPECT_EQ(w.Status, 404) << path;
    EXPECT_EQ(w.Body, "Markdown not found\n") << path;
  }
}

TEST(ReadMarkdownFile, ReadsBytesAndRefusesDirectories) {
  TempDir dir;
  // Built from a pointer and a length, so the embedded NUL survives. The bytes include NUL, 0xff
  // and CR LF, to show the file is read unchanged.
  const std::string bytes("a\0\xff\r\n", 5);
  EXPECT_EQ(*readMarkdownFile(dir.write("f.md", bytes)), bytes);
  // A directory and a missing path both yield a result that is not ok().
  EXPECT_FALSE(readMarkdownFile(dir.mkdir("d.md")).ok());
  EXPECT_FALSE(readMarkdownFile(dir.path() + "/none.md").ok());
}

}  // namespace
}  // namespace kiln::site
