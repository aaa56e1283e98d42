// Which of the four answers a request path reaches, through a real server on a project in a
// temporary directory. Each file's content names it, so the body shows what answered.
#include "site/dispatcher.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace kiln::testing {
namespace {

// The body served for unmatched paths and for hidden paths.
constexpr std::string_view kNotFound = "404 page not found\n";

class Dispatch : public ::testing::Test {
 protected:
  // The project lives in root_/p, so secret.lua and secret.txt in root_ are outside it. The server
  // starts only after every file is written.
  Dispatch() {
    // The project sits one level down, so that a file beside it is outside the project.
    root_.write("secret.lua", "function GET() return 200, 'outside ran' end");
    root_.write("secret.txt", "outside read");
    auto put = [this](std::string_view rel, std::string_view content) { root_.write("p/" + std::string(rel), content); };
    put("index.jinja2", "index template");
    put("about.jinja2", "about template");
    put("about.md", "<!-- _layout:content -->\nabout markdown");
    put("about/inner.txt", "inner");
    put("guide.md", "<!-- _layout:content -->\n# Guide");
    put("_layout.jinja2", "L[{% block content %}{% endblock %}]");
    put("notes.lua", "function GET(r) return 200, 'notes script ' .. r.path end");
    put("notes.md", "<!-- _layout:content -->\nnotes markdown");
    put("raw", "raw file");
    put("raw.jinja2", "raw template");
    put("style.css", "body{}");
    // The extension match is case-sensitive, so this script is served as a plain file, source
    // included.
    put("UPPER.LUA", "function GET() return 200, 'ran' end");
    put("page.jinja2", "page {{ x }}");
    put("page_data.lua", "function GET() return 200, {x = 'from data'} end");
    put("docs/_draft.md", "<!-- _layout:content -->\ndraft");
    put("_data/x.json", "{}");
    put(".well-known/x", "well known");
    // A directory whose name looks like a template, used to get "Template not found".
    put("dir.jinja2/keep", "");
    put("a b.txt", "spaced");
    server_ = std::make_unique<TestServer>(root_.path() + "/p");
  }

  HttpResponse get(std::string_view target, std::string_view method = "GET") {
    return httpRequest(server_->port(), method, target);
  }

  TempDir root_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(Dispatch, PathsReachTheirAnswers) {
  struct Case {
    std::string target;
    int status;
    // Rules shown by these cases. For "/about", about.jinja2 wins over about.md and the about/
    // directory. For "/notes", notes.lua wins over notes.md. For "/raw", the file itself wins over
    // raw.jinja2. "/page" renders page.jinja2 with the table from page_data.lua, while
    // page_data.lua requested directly returns JSON. Any segment starting with "_" gives 404. A
    // script sees the path as it was requested.
    std::string body;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {"/", 200, "index template"},
      {"/index", 200, "index template"},
      {"/index.jinja2", 200, "index template"},
      {"/about", 200, "about template"},
      {"/about/", 200, "about template"},
      {"/about.md", 200, "L[\n<p>about markdown</p>\n\n]"},
      {"/about/inner.txt", 200, "inner"},
      {"/guide", 200, "L[\n<h1>Guide</h1>\n\n]"},
      {"/notes", 200, "notes script /notes"},
      {"/notes.lua", 200, "notes script /notes.lua"},
      {"/notes.lua/", 200, "notes script /notes.lua/"},
      {"/raw", 200, "raw file"},
      {"/raw.jinja2", 200, "raw template"},
      {"/style.css", 200, "body{}"},
      {"/UPPER.LUA", 200, "function GET() return 200, 'ran' end"},
      {"/page", 200, "page from data"},
      {"/page_data.lua", 200, "{\"x\":\"from data\"}"},
      {"/.well-known/x", 200, "well known"},
      {"/a%20b.txt", 200, "spaced"},
      {"/_layout.jinja2", 404, std::string(kNotFound)},
      {"/_layout", 404, std::string(kNotFound)},
      {"/docs/_draft.md", 404, std::string(kNotFound)},
      {"/_data/x.json", 404, std::string(kNotFound)},
      {"/nothing", 404, std::string(kNotFound)},
      {"/docs", 404, std::string(kNotFound)},
      {"/docs/", 404, std::string(kNotFound)},
      {"/missing.jinja2", 404, "Template not found\n"},
      {"/dir.jinja2", 404, "Template not found\n"},
      {"/missing.md", 404, "Markdown not found\n"},
      {"/missing.lua", 500, "Script error: loading script *"},
  };
  for (const auto& c : cases) {
    HttpResponse r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target << "\n" << r.body;
    // A body ending in "*" is compared only up to the star.
    if (!c.body.empty() && c.body.back() == '*') {
      EXPECT_EQ(r.body.substr(0, c.body.size() - 1), c.body.substr(0, c.body.size() - 1)) << c.target;
    } else {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
}

TEST_F(Dispatch, MethodPlaysNoPartAndHeadHasNoBody) {
  HttpResponse head = get("/raw", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD sends no body, but Content-Length still gives the file's size: "raw file" is 8 bytes.
  // DELETE reaches the same GET function.
  EXPECT_EQ(*head.header("Content-Length"), "8");
  EXPECT_EQ(get("/notes", "DELETE").body, "notes script /notes");
}

TEST_F(Dispatch, NothingOutsideTheProjectIsReachable) {
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/%2e%2e/secret.lua", 400, "invalid URL path\n"},
      {"/%2E%2E/secret.txt", 400, "invalid URL path\n"},
      {"/docs/%2e%2e/%2e%2e/secret.txt", 400, "invalid URL path\n"},
      {"/..%2fsecret.txt", 400, "invalid URL path\n"},
      {"/..%5csecret.txt", 400, "invalid URL path\n"},
      {"/a\\..\\..\\secret.txt", 400, "invalid URL path\n"},
      {"/x/..\\secret.lua", 400, "invalid URL path\n"},
      {"/%2e%2e", 400, "invalid URL path\n"},
      {"/_x/%2e%2e/secret.txt", 404, std::string(kNotFound)},
      {"/notes.lua%00.txt", 404, std::string(kNotFound)},
      {"/raw%00", 404, std::string(kNotFound)},
      {"/%00/../secret.txt", 301, ""},
      {"/..", 301, ""},
      {"/../secret.txt", 301, ""},
  };
  for (const auto& c : cases) {
    HttpResponse r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // Redirect bodies are not compared; they are only checked for the word "outside".
    if (c.status != 301) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    // Only the files above the project contain "outside", so this catches any escape.
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << c.target;
  }
  // The redirects land inside the project.
  EXPECT_EQ(get("/../secret.txt").header("Location") ? *get("/../secret.txt").header("Location") : "", "/secret.txt");
  // The redirect target does not exist inside the project, so following it gives 404.
  EXPECT_EQ(get("/secret.txt").body, kNotFound);
}

// Only index.jinja2 serves "/". index.lua and index.md do not, yet "/index" still reaches
// index.lua.
TEST(DispatchRoot, WithoutIndexTheRootIsNotFound) {
  TempDir dir;
  dir.write("index.lua", "function GET() return 200, 'script' end");
  dir.write("index.md", "<!-- _layout:content -->\nmd");
  TestServer server(dir.path());
  HttpResponse r = server.get("/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, kNotFound);
  EXPECT_EQ(server.get("/index").body, "script");
}

// Each new file changes the answer without a restart. A script outranks markdown, and a plain file
// outranks a script. The layout only has to exist when the request comes in.
TEST(DispatchChanges, FilesAreExaminedAgainOnEveryRequest) {
  TempDir dir;
  TestServer server(dir.path());
  EXPECT_EQ(server.get("/late").status, 404);
  dir.write("late.md", "<!-- _layout:content -->\nmd");
  dir.write("_layout.jinja2", "{% block content %}{% endblock %}");
  EXPECT_EQ(server.get("/late").body, "\n<p>md</p>\n\n");
  dir.write("late.lua", "function GET() return 200, 'lua' end");
  EXPECT_EQ(server.get("/late").body, "lua");
  dir.write("late", "plain");
  EXPECT_EQ(server.get("/late").body, "plain");
}

// Any segment starting with "_" hides the path. That includes a bare "_", a segment after an empty
// one ("//_x"), and a path with no leading slash. An underscore inside a segment, as in "a_b" or
// "b_", does not hide it.
TEST(IsHidden, Cases) {
  struct Case {
    std::string_view path;
    bool hidden;
  } cases[] = {
      {"/", false},          {"/_", true},          {"/_layout.jinja2", true}, {"/docs/_draft.md", true},
      {"/_data/x.json", true}, {"/a_b/c", false},   {"/.well-known/x", false}, {"//_x", true},
      {"/a/_/", true},       {"/a/b_", false},      {"", false},               {"_x", true},
      {"/a//b/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(site::isHidden(c.path), c.hidden) << "path: " << c.path;
}

}  // namespace
}  // namespace kiln::testing
