/*
 * Tests Lua script pages with a table of cases. For each case, files are laid out in a fresh
 * project, a server is started, one request is sent, and the status, body, Content-Type and chosen
 * headers are checked. Handlers are global functions named by HTTP method that return a status, a
 * body and headers. A body table with a template key renders that template instead of sending the
 * table. Separate tests check error replies with tracebacks, and that the server keeps answering
 * after scripts that fail or return values that are hard to convert.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace kiln::testing {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// An aggregate with defaults, so a short case gives only its first six fields and is sent as a GET
// with no headers or body.
struct PageCase {
  const char* name;
  Files files;  // below the project directory "site"; "../" names a file beside it
  std::string target;
  int wantStatus;
  std::string wantBody;  // "{dir}" stands for the project directory
  std::string wantType;  // "<none>" when no Content-Type may be sent
  std::string method = "GET";
  Headers headers = {};
  std::string body = {};
  Headers wantHeaders = {};  // value "<none>": the header must be absent
};

std::string fill(std::string text, const std::string& dir) {
  // Restarts the search from the start after each replacement until no "{dir}" remains; 5 is the
  // length of "{dir}".
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

std::string headerOr(const HttpResponse& res, const std::string& name) {
  const std::string* value = res.header(name);
  return value ? *value : "<none>";
}

// Each case gets its own TempDir with a "site" subdirectory as the served root, so a "../x" file
// path lands beside the project and outside what the server serves.
void runCases(const std::vector<PageCase>& cases) {
  for (const PageCase& c : cases) {
    TempDir base;
    const std::string dir = base.mkdir("site");
    for (const auto& [path, content] : c.files) base.write("site/" + path, content);
    TestServer server(dir);
    // Sends the case's method, target, headers and body to the freshly started server.
    HttpResponse res = httpRequest(server.port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(res.status, c.wantStatus) << c.name << "\n" << res.body;
    EXPECT_EQ(res.body, fill(c.wantBody, dir)) << c.name;
    EXPECT_EQ(headerOr(res, "Content-Type"), c.wantType) << c.name;
    for (const auto& [name, value] : c.wantHeaders) EXPECT_EQ(headerOr(res, name), value) << c.name << ": " << name;
  }
}

constexpr char kText[] = "text/plain; charset=utf-8";
constexpr char kHtml[] = "text/html; charset=utf-8";

TEST(ScriptPage, PlainAnswers) {
  // The expectations show these rules. A table body is sent as JSON text, and a body starting with
  // "<p>" is sniffed as HTML. No body means no Content-Type. Header names are made canonical,
  // invalid names are dropped and line feeds become spaces. A 204 drops its body, and an
  // unsendable status becomes a 500. Repeated form fields are joined with a comma, and "+" decodes
  // to a space.
  runCases({
      {"status, body and headers",
       {{"s.lua", "function GET() return 201, 'made', {['X-Count'] = 3, ['Content-Type'] = 'text/csv'} end"}},
       "/s.lua", 201, "made", "text/csv", "GET", {}, {}, {{"X-Count", "3"}}},
      {"extension-less URL and the request path",
       {{"report.lua", "function GET(r) return 200, r.path .. ' ' .. r.query.id end"}},
       "/report?id=3", 200, "/report 3", kText},
      {"paragraph sniffed as HTML", {{"s.lua", "function GET() return 200, '<p>hi</p>' end"}}, "/s.lua", 200,
       "<p>hi</p>", kHtml},
      {"table body sent as text", {{"s.lua", "function GET() return 200, {a = 1} end"}}, "/s.lua", 200,
       "{\"a\":1}", kText},
      {"empty body has no type", {{"s.lua", "function GET() end"}}, "/s.lua", 200, "", "<none>"},
      {"header names made canonical, bad ones dropped, line breaks blanked",
       {{"s.lua", "function GET() return 200, 'x', {['x-custom'] = 'a', ['Bad Name'] = 'b', "
                  "['X-Multi'] = 'one\\ntwo'} end"}},
       "/s.lua", 200, "x", kText, "GET", {}, {}, {{"X-Custom", "a"}, {"Bad Name", "<none>"}, {"X-Multi", "one two"}}},
      {"204 sends no body", {{"s.lua", "function GET() return 204, 'dropped' end"}}, "/s.lua", 204, "", "<none>"},
      {"a status that cannot be sent",
       {{"s.lua", "function GET() return 42, 'x' end"}}, "/s.lua", 500,
       "Script error: invalid status code 42\n", kText},
      {"form body reaches the handler",
       {{"s.lua", "function POST(r) local f = r.form() return 200, f.a .. '|' .. f.b end"}},
       "/s.lua", 200, "1,2|z y", kText, "POST", {}, "a=1&a=2&b=z+y"},
  });
}

TEST(ScriptPage, TemplateAnswers) {
  // The handler returns 202 with a template table. Its Content-Type of text/csv is replaced by
  // text/html when the template renders, while X-Extra is kept.
  const std::string named = "function GET() return 202, {template = '%s', title = 'T'}, "
                            "{['Content-Type'] = 'text/csv', ['X-Extra'] = 'e'} end";
  // Puts the given template name in place of the first "%s" and returns the script as a new
  // string.
  auto script = [&](const char* name) {
    std::string s = named;
    return s.replace(s.find("%s"), 2, name);
  };
  // Template names resolve within the project: a leading slash starts at the project root, and a
  // name leading outside is refused even when the file exists. On a 404, the script's own headers
  // are not sent. For a POST, request.form in the template sees only query fields such as q=2, not
  // the posted a=1.
  runCases({
      {"leading slash is relative to the project",
       {{"s.lua", script("/views/page.jinja2")}, {"views/page.jinja2", "Hello {{ title }}"}},
       "/s.lua", 202, "Hello T", kHtml, "GET", {}, {}, {{"X-Extra", "e"}}},
      {"underscore templates may be named",
       {{"s.lua", script("_layout.jinja2")}, {"_layout.jinja2", "[{{ title }}]"}}, "/s.lua", 202, "[T]", kHtml},
      {"a name leading outside is not found, even when the file exists",
       {{"s.lua", script("../x.jinja2")}, {"../x.jinja2", "outside"}}, "/s.lua", 404,
       "Template not found: ../x.jinja2\n", kText, "GET", {}, {}, {{"X-Extra", "<none>"}}},
      {"missing template", {{"s.lua", script("nope.jinja2")}}, "/s.lua", 404, "Template not found: nope.jinja2\n",
       kText},
      {"a directory is no template", {{"s.lua", script("dir")}, {"dir/x", ""}}, "/s.lua", 404,
       "Template not found: dir\n", kText},
      {"posted fields do not reach the template's form",
       {{"s.lua", "function POST(r) return 200, {template = 'p.jinja2'} end"},
        {"p.jinja2", "[{{ request.form.a }}][{{ request.form.q }}][{{ request.method }}]"}},
       "/s.lua?q=2", 200, "[][2][POST]", kHtml, "POST", {{"Content-Type", "application/x-www-form-urlencoded"}},
       "a=1"},
  });
}

TEST(ScriptPage, Failures) {
  runCases({
      {"missing script", {}, "/missing.lua", 500,
       "Script error: loading script {dir}/missing.lua: open {dir}/missing.lua: no such file or directory\n", kText},
      {"no handler", {{"s.lua", "function POST() end"}}, "/s.lua", 500,
       "Script error: no GET handler defined in script\n", kText},
  });
  // Bodies with tracebacks: the message, then the traceback, then the final line feed.
  TempDir project;
  // The template has a parse error, so the reply is a template error, and the handler's X-Extra
  // header must not appear.
  project.write("s.lua", "function GET() return 200, {template = 'bad.jinja2'}, {['X-Extra'] = 'e'} end");
  project.write("bad.jinja2", "{% if %}");
  project.write("e.lua", "function GET()\n  error('boom')\nend");
  TestServer server(project.path());
  HttpResponse res = server.get("/s.lua");
  EXPECT_EQ(res.status, 500);
  // rfind at position 0 tests for a prefix; the message names the template's full path.
  EXPECT_EQ(res.body.rfind("Template error: parsing template " + project.path() + "/bad.jinja2: ", 0), 0u) << res.body;
  EXPECT_EQ(headerOr(res, "X-Extra"), "<none>");
  res = server.get("/e.lua");
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(std::regex_match(res.body, std::regex("Script error: executing handler: " + project.path() +
                                                    "/e\\.lua:2: boom\nstack traceback:(\n\t.*)+\n")))
      << res.body;
}

// Every kind of bad script gets its answer, and the server goes on answering the same script.
TEST(ScriptPage, BadScriptsLeaveTheServerUp) {
  TempDir project;
  // The module requires itself. The selfrequire row expects the outer require to give "loop" and
  // the nested one an error beginning "loading module loop: ", kept in the global firstErr.
  project.write("loop.lua", "local again, err = require('loop') firstErr = firstErr or err _M = 'loop'");
  // Each kind is one handler. GET dispatches on the kind query field, and POST = GET lets the POST
  // requests below reach it.
  project.write("bad.lua", R"(
local kinds = {
  string = function() error('plain') end,
  table = function() error({code = 1}) end,
  ["nil"] = function() error(nil) end,
  tostring = function() error(setmetatable({}, {__tostring = function() return 'custom' end})) end,
  nan = function() return 0/0, 0/0 end,
  huge = function() return 1e300, {n = 2^70, m = -1/0} end,
  cycle = function() local t = {} t.self = {t} return 200, t end,
  fn = function() return 200, print end,
  overflow = function() local function f(n) return 1 + f(n + 1) end return f(1) end,
  memory = function() local t, s = {}, ('x'):rep(1024 * 1024) for i = 1, 1e6 do t[i] = s .. i end end,
  deep = function() local t = {} for i = 1, 30000 do t = {t} end return 200, t end,
  selfrequire = function() local m = require('loop') return 200, tostring(m) .. '|' .. firstErr:sub(1, 21) end,
  badjson = function(r) return 200, select(2, r.json()) end,
  ok = function() return 200, 'ok' end,
}
function GET(r) return kinds[r.query.kind](r) end
POST = GET
)");
  // Nesting past the conversion depth ends in the plain text of the table met there.
  const std::string kDeep = "\\[{10000}\"table: 0x[0-9a-f]+\"\\]{10000}";
  // The expected status, and a regex that must match the whole body.
  struct Bad {
    const char* kind;
    int status;
    std::string bodyPattern;
  };
  // Escapes each dot in the script path so the path can sit literally inside the regex patterns.
  const std::string script = std::regex_replace(project.path() + "/bad.lua", std::regex(R"([.])"), R"(\.)");
  // Errors raised with a table, including one with __tostring, show as "table: 0x…", and a nil
  // error shows as "nil". The memory error has no traceback. NaN and huge statuses still answer
  // 200. Values that cannot be converted become text, and nesting is cut at 10000 levels.
  const std::vector<Bad> cases = {
      {"string", 500, "Script error: executing handler: " + script + ":3: plain\nstack traceback:(\n\t.*)+\n"},
      {"table", 500, "Script error: executing handler: table: 0x[0-9a-f]+\nstack traceback:(\n\t.*)+\n"},
      {"nil", 500, "Script error: executing handler: nil\nstack traceback:(\n\t.*)+\n"},
      {"tostring", 500, "Script error: executing handler: table: 0x[0-9a-f]+\nstack traceback:(\n\t.*)+\n"},
      {"nan", 200, "NaN"},
      {"huge", 200, "\\{\\}"},
      {"cycle", 200, "\\{\"self\":\\[\"table: 0x[0-9a-f]+\"\\]\\}"},
      {"fn", 200, "function: 0x[0-9a-f]+"},
      {"overflow", 500, "Script error: executing handler: " + script + ":11: stack overflow\nstack traceback:(\n\t.*)+\n"},
      {"memory", 500, "Script error: executing handler: not enough memory\n"},
      {"deep", 200, kDeep},
      {"selfrequire", 200, "loop\\|loading module loop: "},
      {"badjson", 200, "invalid character 'x' looking for beginning of value"},
  };
  TestServer server(project.path());
  for (const Bad& c : cases) {
    // Sent as a POST with body "xyz", so badjson gets a body that is not JSON. Failure output is
    // limited to 400 characters.
    HttpResponse res = httpRequest(server.port(), "POST", std::string("/bad.lua?kind=") + c.kind, {}, "xyz");
    EXPECT_EQ(res.status, c.status) << c.kind << "\n" << res.body.substr(0, 400);
    // std::regex recurses per character, so the deep body is checked by hand.
    const bool matches = c.bodyPattern == kDeep
                             ? res.body.find_first_not_of('[') == 10000 && res.body.compare(10000, 10, "\"table: 0x") == 0 &&
                                   res.body.size() - res.body.rfind('"') - 1 == 10000
                             : std::regex_match(res.body, std::regex(c.bodyPattern));
    EXPECT_TRUE(matches) << c.kind << "\n" << res.body.substr(0, 400);
    // After every bad case the same script must still answer the ok kind, so no failure leaves the
    // script or the server unusable.
    HttpResponse after = server.get("/bad.lua?kind=ok");
    EXPECT_EQ(after.status, 200) << "after " << c.kind;
    EXPECT_EQ(after.body, "ok") << "after " << c.kind;
  }
}

}  // namespace
}  // namespace kiln::testing
