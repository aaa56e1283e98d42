/*
 * Runs scripts through runLuaScript against a built HTTP request and checks the whole handler
 * result. runCases writes each script into a fresh temporary project next to a mod.lua module. It
 * builds the request from the case's method, target, headers and body, and splits the target at
 * the first ? into path and raw query. describe flattens the result into one line, and the case's
 * regular expression must match all of it, with {script} standing for the regex-escaped script
 * path.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "http/request.h"
#include "lua/handler_results.h"
#include "lua/run.h"
#include "support/temp_dir.h"
#include "values/json.h"

namespace kiln::testing {
namespace {

// The defaults make most cases a GET of /s.lua with no headers and no body.
struct RunCase {
  const char* name;
  std::string script;
  // What the run gives: "status|body|content type|headers as JSON|template|context as JSON", or
  // a regular expression over "error: " and the message. "{script}" stands for the script path.
  std::string want;
  std::string method = "GET";
  std::string target = "/s.lua";
  http::HeaderList headers = {};
  std::string body = {};
};

// A script text meaning that no s.lua is written, so the run sees a missing file.
constexpr char kNoFile[] = "<no file>";

// Puts a backslash before every regex metacharacter; $& in the replacement is the matched
// character.
std::string escapeRegex(const std::string& s) { return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// Joins status, body, content type, headers, template name and context with |, writing headers and
// context as JSON. Each header value becomes a string host value.
std::string describe(const util::Result<lua::LuaResult>& run) {
  if (!run) return "error: " + run.error().message;
  values::HostMap headers;
  for (const auto& [k, v] : run->Headers) headers.emplace(k, values::HostValue(v));
  return std::to_string(run->StatusCode) + "|" + run->Body + "|" + run->ContentType + "|" +
         *values::writeJson(values::HostValue(std::move(headers))) + "|" + run->TemplateName + "|" +
         *values::writeJson(values::HostValue(run->TemplateContext));
}

void runCases(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    TempDir project;
    const std::string script = c.script == kNoFile ? project.path() + "/s.lua" : project.write("s.lua", c.script);
    project.write("mod.lua", "_M = { twice = function(x) return 2 * x end }");
    http::Request request;
    request.Method = c.method;
    request.Target = c.target;
    const std::size_t q = c.target.find('?');
    request.Path = c.target.substr(0, q);
    // Without a ?, q is npos and q + 1 wraps to 0, so the test is needed to keep the whole target
    // out of the query.
    request.RawQuery = q == std::string::npos ? "" : c.target.substr(q + 1);
    request.Headers = c.headers;
    request.setBody(http::stringBody(c.body));
    std::string got = describe(lua::runLuaScript(script, request, project.path()));
    std::string want = c.want;
    // Replaces each eight-character {script} marker with the escaped path.
    for (std::size_t at; (at = want.find("{script}")) != std::string::npos;) want.replace(at, 8, escapeRegex(script));
    EXPECT_TRUE(std::regex_match(got, std::regex(want))) << c.name << "\n got: " << got << "\nwant: " << want;
  }
}

// A status that does not come out as a positive number becomes 200, whether it is 0, negative, NaN
// or a table. A numeric string is parsed and a fraction is truncated. A table body is written as
// JSON with NaN members dropped, and any other body as its plain text. A non-empty string template
// field, read without metamethods, names a template, and the table's other fields become the
// context. Only a header key spelled exactly Content-Type sets the content type, other header
// values become text, and a non-table header value is ignored.
TEST(RunLuaScript, HandlerResults) {
  runCases({
      {"nothing returned", "function GET() end", R"(200\|\|\|\{\}\|\|\{\})"},
      {"status only", "function GET() return 404 end", R"(404\|\|\|\{\}\|\|\{\})"},
      {"zero becomes 200", "function GET() return 0, 'x' end", R"(200\|x\|.*)"},
      {"negative becomes 200", "function GET() return -5, 'x' end", R"(200\|x\|.*)"},
      {"status text", "function GET() return '201', 'ok' end", R"(201\|ok\|.*)"},
      {"fraction truncated", "function GET() return 201.9, 'ok' end", R"(201\|ok\|.*)"},
      {"NaN status", "function GET() return 0/0, 'ok' end", R"(200\|ok\|.*)"},
      {"table status", "function GET() return {}, 'ok' end", R"(200\|ok\|.*)"},
      {"table body", "function GET() return 200, {a = 1} end", R"(200\|\{"a":1\}\|.*)"},
      {"empty table body", "function GET() return 200, {} end", R"(200\|\{\}\|.*)"},
      {"list body", "function GET() return 200, {1, 2} end", R"(200\|\[1,2\]\|.*)"},
      {"NaN body", "function GET() return 200, 0/0 end", R"(200\|NaN\|.*)"},
      {"NaN inside a table body", "function GET() return 200, {x = 0/0} end", R"(200\|\{\}\|.*)"},
      {"number body", "function GET() return 200, 2.5 end", R"(200\|2\.5\|.*)"},
      {"huge number body", "function GET() return 200, 2^70 end", R"(200\|1\.1805916207174113e\+21\|.*)"},
      {"boolean body", "function GET() return 200, false end", R"(200\|false\|.*)"},
      {"function body", "function GET() return 200, GET end", R"(200\|function: 0x[0-9a-f]+\|.*)"},
      {"cyclic body", "function GET() local t = {} t.t = t return 200, t end",
       R"(200\|\{"t":"table: 0x[0-9a-f]+"\}\|.*)"},
      {"template", "function GET() return 200, {template = 'page.jinja2', title = 'T', [1] = 'x'} end",
       R"(200\|\|\|\{\}\|page\.jinja2\|\{"1":"x","title":"T"\})"},
      {"template named by a metatable is no template",
       "function GET() return 200, setmetatable({}, {__index = {template = 'p'}}) end", R"(200\|\{\}\|\|\{\}\|\|\{\})"},
      {"empty template name", "function GET() return 200, {template = '', a = 1} end",
       R"(200\|\{"a":1,"template":""\}\|\|\{\}\|\|\{\})"},
      {"headers", "function GET() return 200, 'x', {['Content-Type'] = 'text/csv', ['X-Count'] = 3} end",
       R"(200\|x\|text/csv\|\{"X-Count":"3"\}\|\|\{\})"},
      {"content-type in another case stays a header", "function GET() return 200, 'x', {['content-type'] = 'a/b'} end",
       R"(200\|x\|\|\{"content-type":"a/b"\}\|\|\{\})"},
      {"headers not a table", "function GET() return 200, 'x', 'nope' end", R"(200\|x\|\|\{\}\|\|\{\})"},
      {"main chunk results ignored", "function GET() return 201, 'x' end return 1", R"(201\|x\|.*)"},
      {"GET serves other methods", "function GET() return 200, 'get' end", R"(200\|get\|.*)", "PUT"},
      {"method looked up upper-cased", "function POST(r) return 200, r.method end", R"(200\|post\|.*)", "post"},
      {"modules load", "local m = require('mod') function GET() return 200, m.twice(21) end", R"(200\|42\|.*)"},
      {"callable table as handler",
       "GET = setmetatable({}, {__call = function(self, r) return 200, 'called' end})", R"(200\|called\|.*)"},
  });
}

// Shows the request table's seven fields. Repeated query keys become lists, a key without = gets
// an empty value, and pairs with ; or bad escapes are dropped. Header names are lower-cased and
// keep only the first of repeated values. form joins repeated values with commas. form and json
// each answer nil and a message on failure, work when called with . or :, and decode the body as
// received rather than r.body.
TEST(RunLuaScript, RequestTable) {
  const http::HeaderList headers = {{"X-Request-Id", "abc"}, {"Accept", "a"}, {"Accept", "b"}};
  // Wraps an expression as the GET handler's body. GET also serves other methods, so cases sent as
  // POST or PATCH still reach it.
  auto show = [](const char* expr) { return std::string("function GET(r) return 200, ") + expr + " end"; };
  runCases({
      {"fields", show("{path = r.path, method = r.method, body = r.body, keys = (function() local n = 0 for _ in "
                      "pairs(r) do n = n + 1 end return n end)()}"),
       R"(200\|\{"body":"b=1","keys":7,"method":"PATCH","path":"/a b\.lua"\}\|.*)", "PATCH", "/a b.lua", {}, "b=1"},
      {"query", show("r.query"), R"(200\|\{"flag":"","q":"hello world!","tag":\["a","b"\],"x":"1"\}\|.*)", "GET",
       "/s.lua?tag=a&tag=b&x=1&flag&q=hello+world%21"},
      {"empty key", show("r.query"), R"(200\|\{"":"v"\}\|.*)", "GET", "/s.lua?=v"},
      {"bad query pairs dropped", show("r.query"), R"(200\|\{"b":"2"\}\|.*)", "GET", "/s.lua?a=1;c=3&a=%zz&b=2"},
      {"headers", show("r.headers"), R"(200\|\{"accept":"a","x-request-id":"abc"\}\|.*)", "GET", "/s.lua", headers},
      {"form", show("{r.form()}"), R"(200\|\[\{"a":"1,2","b":"z y"\}\]\|.*)", "POST", "/s.lua", {}, "a=1&a=2&b=z+y"},
      {"form error", show("select(2, r.form())"), R"(200\|invalid URL escape "%zz"\|.*)", "POST", "/s.lua", {},
       "a=%zz"},
      {"form semicolon", show("select(2, r:form())"), R"(200\|invalid semicolon separator in query\|.*)", "POST",
       "/s.lua", {}, "a=1;b=2"},
      {"form of no body", show("{r.form()}"), R"(200\|\[\{\}\]\|.*)"},
      {"json", show("{r.json()}"), R"(200\|\[\{"n":5\}\]\|.*)", "POST", "/s.lua", {}, R"({"n": 5})"},
      {"json of no body", show("select(2, r:json())"), R"(200\|unexpected end of JSON input\|.*)"},
      {"json null", show("select('#', r.json()) .. tostring(r.json())"), R"(200\|2nil\|.*)", "POST", "/s.lua", {},
       "null"},
      {"json not JSON", show("select(2, r.json())"), R"(200\|invalid character 'x' looking for beginning of value\|.*)",
       "POST", "/s.lua", {}, "x"},
      {"decoders keep the body as read", "function GET(r) r.body = 'a=2' return 200, r.form().a end",
       R"(200\|1\|.*)", "POST", "/s.lua", {}, "a=1"},
  });
}

// Each failure is prefixed with its stage: loading script, finding handler or executing handler.
// Errors raised while running Lua carry a traceback. A missing handler is reported under the
// upper-cased method name. Error objects that are not strings appear as their plain text, ignoring
// __tostring. A stack overflow's traceback shows 12 frames, an ellipsis, then 10 more.
TEST(RunLuaScript, Errors) {
  // A traceback is the header line followed by one or more tab-indented frame lines.
  const std::string tb = R"(\nstack traceback:(\n\t.*)+)";
  runCases({
      {"missing script", kNoFile, "error: loading script {script}: open {script}: no such file or directory"},
      {"syntax error", "function GET(", "error: loading script {script}: {script}:1: .*"},
      {"main chunk error", "\n\nerror('boom')\n", "error: loading script {script}: {script}:3: boom" + tb},
      {"no handler", "function POST() end", "error: no GET handler defined in script"},
      {"no handler names the method", "function PUT() end", "error: no DELETE handler defined in script", "delete"},
      {"handler not callable", "GET = 5", "error: executing handler: attempt to call a non-function object"},
      {"string error", "function GET() error('bad thing') end", "error: executing handler: {script}:1: bad thing" + tb},
      {"table error", "function GET() error({}) end", "error: executing handler: table: 0x[0-9a-f]+" + tb},
      {"nil error", "function GET() error(nil) end", "error: executing handler: nil" + tb},
      {"error object with __tostring",
       "function GET() error(setmetatable({}, {__tostring = function() return 'mine' end})) end",
       "error: executing handler: table: 0x[0-9a-f]+" + tb},
      {"endless recursion", "local function f() return 1 + f() end function GET() return f() end",
       "error: executing handler: {script}:1: stack overflow\nstack traceback:(\n\t.*){12}\n\t\\.\\.\\.(\n\t.*){10}"},
      {"strict globals", "setmetatable(_G, {__index = function(_, k) error('undefined global ' .. k, 2) end}) "
                         "function POST() end",
       "error: finding handler: undefined global GET" + tb},
  });
}

// A body of exactly 64 << 20 bytes, 67108864, reaches the handler whole. One byte more fails the
// run with a body-reading error.
TEST(RunLuaScript, BodyIsBounded) {
  TempDir project;
  const std::string script = project.write("s.lua", "function POST(r) return 200, #r.body end");
  for (std::size_t size : {std::size_t{64} << 20, (std::size_t{64} << 20) + 1}) {
    http::Request request;
    request.Method = "POST";
    request.Path = "/s.lua";
    request.setBody(http::stringBody(std::string(size, 'x')));
    auto run = lua::runLuaScript(script, request, project.path());
    if (size == (std::size_t{64} << 20)) {
      ASSERT_TRUE(run.ok()) << run.error().message;
      EXPECT_EQ(run->Body, std::to_string(size));
    } else {
      ASSERT_FALSE(run.ok());
      EXPECT_EQ(run.error().message, "reading request body: http: request body too large");
    }
  }
}

// Accepts surrounding whitespace other than a leading carriage return, a sign, the 0x, 0o and 0b
// prefixes, and a leading 0 as octal. 08, which is not octal, still reads as 8. Float text,
// including hex floats, is truncated toward zero. Empty or malformed text, NaN, infinities and
// values outside int64 give 0, while both ends of the int64 range are kept.
TEST(StatusFromText, IntegerAndFloatForms) {
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {"404", 404},      {" 201\t\n", 201}, {"+7", 7},          {"-5", -5},         {"010", 8},
      {"0x1F4", 500},    {"0X1f4", 500},    {"0o17", 15},       {"0b101", 5},       {"08", 8},
      {"2.9", 2},        {"-2.9", -2},      {"1e3", 1000},      {"0x1p4", 16},      {".5e3", 500},
      {"", 0},           {"abc", 0},        {"0x", 0},          {"1 2", 0},         {"nan", 0},
      {"inf", 0},        {"1e400", 0},      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", INT64_MIN},  {"9223372036854775808", 0},            {"\r200", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lua::statusFromText(text), want) << '"' << text << '"';
}

}  // namespace
}  // namespace kiln::testing
