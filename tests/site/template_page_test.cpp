/*
 * End-to-end tests of template pages served over HTTP. runCases writes each case's files into a
 * fresh TempDir, starts a TestServer on that directory, sends one request with httpRequest and
 * checks status, body and Content-Type. Expected bodies may name the project directory as "{dir}",
 * and a trailing "{engine}" turns the body check into a prefix check for error text produced by
 * the template engine. The cases cover rendering rules, failure statuses, the request context seen
 * by templates, and `_data.lua` scripts whose answers add values to that context.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace kiln::testing {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The fields after wantBody have defaults, so most cases give five values and only POST-style
// cases add method, headers and body.
struct PageCase {
  const char* name;
  Files files;
  std::string target;
  int wantStatus;
  // "{dir}" stands for the project directory; a trailing "{engine}" for the engine's own
  // description of an error, which must follow and end the body with a line feed.
  std::string wantBody;
  std::string method = "GET";
  Headers headers = {};
  std::string body = {};
};

// Replaces every "{dir}" (5 characters) with the project path.
std::string fill(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

void runCases(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) {
    // A fresh project and server per case keep files from one case out of the next.
    TempDir project;
    for (const auto& [path, content] : c.files) {
      // A path ending in "/" creates a directory and its content is ignored; this lets a case
      // place a directory where a template is looked up.
      if (path.ends_with("/")) {
        project.mkdir(path);
      } else {
        project.write(path, content);
      }
    }
    TestServer server(project.path());
    HttpResponse res = httpRequest(server.port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(res.status, c.wantStatus) << c.name << "\n" << res.body;
    std::string want = fill(c.wantBody, project.path());
    // "{engine}" is 8 characters. After it is removed, the body must start with the fixed text,
    // hold more than one further character and end with a line feed, so the engine's message can
    // be checked without being spelled out.
    if (want.ends_with("{engine}")) {
      want.resize(want.size() - 8);
      EXPECT_EQ(res.body.substr(0, want.size()), want) << c.name << "\n" << res.body;
      EXPECT_GT(res.body.size(), want.size() + 1) << c.name;
      EXPECT_TRUE(res.body.ends_with("\n")) << c.name;
    } else {
      EXPECT_EQ(res.body, want) << c.name;
    }
    const std::string* type = res.header("Content-Type");
    // Only a 200 answer is HTML; every other status in these cases is expected as plain text.
    const char* wantType = c.wantStatus == 200 ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    EXPECT_EQ(type ? *type : "<none>", wantType) << c.name;
  }
}

const Headers kFormType = {{"Content-Type", "application/x-www-form-urlencoded"}};

// These cases show that undefined names render empty, even through attribute chains, and that
// output is not escaped unless a filter asks. Exactly one final newline is dropped, and
// "/page.jinja2" serves the same page as "/page". An include inside a layout resolves next to the
// requested page, so blog/_partials wins over the layout's and the root's copies.
TEST(TemplatePage, Rendering) {
  runCases({
      {"missing names render empty", {{"page.jinja2", "a{{ missing }}b{{ missing.deeper }}c"}}, "/page", 200, "abc"},
      {"values are not escaped unless asked",
       {{"page.jinja2", "{{ request.query.h }}|{{ request.query.h|escape }}"}},
       "/page?h=%3Cb%3Ex%3C/b%3E",
       200,
       "<b>x</b>|&lt;b&gt;x&lt;/b&gt;"},
      {"one final newline dropped", {{"page.jinja2", "x\n"}}, "/page.jinja2", 200, "x"},
      {"of two final newlines one stays", {{"page.jinja2", "x\n\n"}}, "/page", 200, "x\n"},
      {"include resolved next to the page, not the layout",
       {{"blog/post.jinja2", "{% extends \"../_layouts/base.jinja2\" %}{% block body %}post{% endblock %}"},
        {"_layouts/base.jinja2", "[{% include \"_partials/nav.jinja2\" %}]{% block body %}{% endblock %}"},
        {"_layouts/_partials/nav.jinja2", "layout-nav"},
        {"_partials/nav.jinja2", "root-nav"},
        {"blog/_partials/nav.jinja2", "blog-nav"}},
       "/blog/post",
       200,
       "[blog-nav]post"},
  });
}

// A missing file, or a directory named like a template, gives 404. A missing `extends` parent
// fails while parsing, but a missing include fails only while executing. Both give 500 with the
// absolute path of the page.
TEST(TemplatePage, Failures) {
  runCases({
      {"missing template file", {{"other.jinja2", "x"}}, "/missing.jinja2", 404, "Template not found\n"},
      {"a directory named like a template", {{"x.jinja2/", ""}}, "/x.jinja2", 404, "Template not found\n"},
      {"missing parent is a parse error",
       {{"page.jinja2", "{% extends \"_missing.jinja2\" %}"}},
       "/page",
       500,
       "Template error: parsing template {dir}/page.jinja2: {engine}"},
      {"syntax error", {{"bad.jinja2", "{% if %}"}}, "/bad", 500, "Template error: parsing template {dir}/bad.jinja2: {engine}"},
      {"missing include is a render error",
       {{"page.jinja2", "a{% include \"nope.jinja2\" %}"}},
       "/page",
       500,
       "Template error: executing template {dir}/page.jinja2: {engine}"},
  });
}

TEST(TemplatePage, RequestContext) {
  // Shows that Host is absent from request.headers ("host=" renders empty) even though base_url is
  // built from it, and that the first of two X-Request-Id values wins.
  const std::string page = "{{ request.method }} {{ request.path }} b={{ request.query.b }} "
                           "a={% for v in request.query.a %}[{{ v }}]{% endfor %} form={{ request.form.a }} "
                           "{{ base_url }} {{ request.headers['x-request-id'] }} host={{ request.headers.host }}";
  runCases({
      {"query, form, headers and base_url",
       {{"page.jinja2", page}},
       "/page?a=1&a=2&b=3",
       200,
       "GET /page b=3 a=[1][2] form=1 http://example.test:81 one host=",
       "GET",
       {{"Host", "example.test:81"}, {"X-Request-Id", "one"}, {"X-Request-Id", "two"}}},
      {"posted form first, then the query",
       {{"page.jinja2", "{{ request.form.name }}|{{ request.query.name }}|{{ request.form.q }}"}},
       "/page?name=Bob&q=1",
       200,
       "Ann|Bob|1",
       "POST",
       kFormType,
       "name=Ann"},
      {"multipart body is not read",
       {{"page.jinja2", "[{{ request.form.name }}][{{ request.form.q }}]"}},
       "/page?q=1",
       200,
       "[][1]",
       "POST",
       {{"Content-Type", "multipart/form-data; boundary=x"}},
       "--x\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAnn\r\n--x--\r\n"},
  });
}

// Renders the `title` value in brackets, so "[]" means the page got no data.
const std::string kShow = "[{{ title }}]";

// A script named after the page with "_data.lua" is run with a handler named by the request
// method, and GET serves a POST when there is no POST handler. Its status and headers are ignored,
// and numbers arrive as floating values ("3.0").
TEST(TemplatePage, DataScripts) {
  // When the script fails to parse, raises an error or has no handler, the page still renders
  // without data. JSON text is parsed (the last duplicate key wins, and null means no data), while
  // a list or a `template` answer adds nothing. When the script reads the body, the form falls
  // back to the query.
  runCases({
      {"no data script", {{"page.jinja2", kShow + "{{ request.method }}"}}, "/page", 200, "[]GET"},
      {"table body",
       {{"page.jinja2", kShow}, {"page_data.lua", "function GET(req) return 200, {title = 'Hello'} end"}},
       "/page",
       200,
       "[Hello]"},
      {"numbers come back as floating values",
       {{"page.jinja2", "{{ count }}"}, {"page_data.lua", "function GET() return 200, {count = 3} end"}},
       "/page",
       200,
       "3.0"},
      {"index has index_data.lua",
       {{"index.jinja2", kShow}, {"index_data.lua", "function GET() return 200, {title = 'Home'} end"}},
       "/",
       200,
       "[Home]"},
      {"data script in a subdirectory",
       {{"blog/post.jinja2", kShow}, {"blog/post_data.lua", "function GET() return 200, {title = 'Post'} end"}},
       "/blog/post",
       200,
       "[Post]"},
      {"syntax error renders without data",
       {{"page.jinja2", kShow + "{{ request.method }}"}, {"page_data.lua", "function GET( return"}},
       "/page",
       200,
       "[]GET"},
      {"handler error renders without data",
       {{"page.jinja2", kShow}, {"page_data.lua", "function GET() error('boom') end"}},
       "/page",
       200,
       "[]"},
      {"no handler renders without data",
       {{"page.jinja2", kShow}, {"page_data.lua", "title = 'x'"}},
       "/page",
       200,
       "[]"},
      {"POST handler for POST",
       {{"page.jinja2", kShow},
        {"page_data.lua", "function GET() return 200, {title='get'} end function POST() return 200, {title='post'} end"}},
       "/page",
       200,
       "[post]",
       "POST"},
      {"GET handler when there is no POST handler",
       {{"page.jinja2", kShow}, {"page_data.lua", "function GET() return 200, {title='get'} end"}},
       "/page",
       200,
       "[get]",
       "POST"},
      {"the script reads the body first: the form holds the query only",
       {{"page.jinja2", "{{ seen }}|{{ request.form.name }}|{{ request.form.q }}"},
        {"page_data.lua", "function POST(req) return 200, {seen = req.body} end"}},
       "/page?q=1",
       200,
       "name=Ann||1",
       "POST",
       kFormType,
       "name=Ann"},
      {"a list is no extra data",
       {{"page.jinja2", "{{ request.method }}"}, {"page_data.lua", "function GET() return 200, {1, 2, 3} end"}},
       "/page",
       200,
       "GET"},
      {"a request field replaces the request map",
       {{"page.jinja2", "{{ request }}|{{ request.method }}"},
        {"page_data.lua", "function GET() return 200, {request = 'mine'} end"}},
       "/page",
       200,
       "mine|"},
      {"base_url can be replaced",
       {{"page.jinja2", "{{ base_url }}"}, {"page_data.lua", "function GET() return 200, {base_url = '/site'} end"}},
       "/page",
       200,
       "/site"},
      {"a template answer carries no data",
       {{"page.jinja2", kShow}, {"other.jinja2", "other"},
        {"page_data.lua", "function GET() return 200, {template = 'other.jinja2', title = 'T'} end"}},
       "/page",
       200,
       "[]"},
      {"a JSON object as text, last duplicate key wins",
       {{"page.jinja2", kShow},
        {"page_data.lua", "function GET() return 200, '{\"title\": \"first\", \"title\": \"last\"}' end"}},
       "/page",
       200,
       "[last]"},
      {"JSON null as text is an empty object",
       {{"page.jinja2", kShow + "{{ request.method }}"}, {"page_data.lua", "function GET() return 200, 'null' end"}},
       "/page",
       200,
       "[]GET"},
      {"text that is not JSON",
       {{"page.jinja2", kShow}, {"page_data.lua", "function GET() return 200, '{title: 1}' end"}},
       "/page",
       200,
       "[]"},
      {"no body",
       {{"page.jinja2", kShow}, {"page_data.lua", "function GET() return 200 end"}},
       "/page",
       200,
       "[]"},
      {"status and headers of the script are ignored",
       {{"page.jinja2", kShow},
        {"page_data.lua", "function GET() return 404, {title = 'x'}, {['Content-Type'] = 'text/plain'} end"}},
       "/page",
       200,
       "[x]"},
      {"nested values",
       {{"page.jinja2", "{{ post.tags[1] }} {{ post.meta.draft }} {{ post.none }}"},
        {"page_data.lua", "function GET() return 200, {post = {tags = {'a', 'b'}, meta = {draft = false}}} end"}},
       "/page",
       200,
       "b False "},
  });
}

TEST(TemplatePage, DataScriptHeadersDoNotReachThePage) {
  TempDir project;
  project.write("page.jinja2", "ok");
  project.write("page_data.lua", "function GET() return 200, {}, {['X-From-Data'] = '1'} end");
  TestServer server(project.path());
  // The script's answer carries a header, and the page response must not.
  HttpResponse res = server.get("/page");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "ok");
  // header() returns nullptr for a name that is not present.
  EXPECT_EQ(res.header("X-From-Data"), nullptr);
}

}  // namespace
}  // namespace kiln::testing
