#include "site/template_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "http/form.h"
#include "jinja/jinja.h"
#include "lua/run.h"
#include "util/path.h"
#include "util/strings.h"
#include "values/json.h"

namespace kiln::site {

namespace {

constexpr std::size_t kMaxFormBody = 10 << 20;
constexpr std::string_view kTemplateSuffix = ".jinja2";
constexpr std::string_view kDataSuffix = "_data.lua";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isTokenChar(char c) { return http::isValidHeaderName(std::string_view(&c, 1)); }

std::string_view consumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string; false when neither stands there.
bool consumeParamValue(std::string_view& s) {
  if (s.empty()) return false;
  if (s.front() != '"') return !consumeToken(s).empty();
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

// The media type of a Content-Type value, lower-cased, parameters checked and dropped
// (RFC 7231 3.1.1.1); nothing when the value does not parse.
std::optional<std::string> mediaType(std::string_view value) {
  std::string_view base = value.substr(0, value.find(';'));
  std::string type = util::toLowerAscii(trim(base));
  std::string_view rest = type;
  if (consumeToken(rest).empty()) return std::nullopt;
  if (!rest.empty()) {
    if (rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
    if (consumeToken(rest).empty() || !rest.empty()) return std::nullopt;
  }

  std::string_view params = value.substr(base.size());
  std::set<std::string> seen;
  while (true) {
    params = trimLeft(params);
    if (params.empty()) break;
    std::string_view p = params;
    bool ok = false;
    if (p.front() == ';') {
      p = trimLeft(p.substr(1));
      std::string name = util::toLowerAscii(consumeToken(p));
      p = trimLeft(p);
      if (!name.empty() && !p.empty() && p.front() == '=') {
        p = trimLeft(p.substr(1));
        ok = consumeParamValue(p);
        if (ok && !seen.insert(name).second) return std::nullopt;
      }
    }
    if (!ok) {
      if (trim(params) == ";") break;  // a trailing semicolon is harmless
      return std::nullopt;
    }
    params = p;
  }
  return type;
}

// The first value of each name, body pairs before query pairs; nothing when any step fails.
std::optional<std::map<std::string, std::string>> parseForm(http::Request& r) {
  http::FormPairs pairs;
  if (r.Method == "POST" || r.Method == "PUT" || r.Method == "PATCH") {
    // A missing or empty Content-Type counts as application/octet-stream.
    const std::string* ct = r.header("Content-Type");
    std::optional<std::string> type =
        mediaType(ct != nullptr && !ct->empty() ? *ct : std::string("application/octet-stream"));
    if (!type) return std::nullopt;
    if (*type == "application/x-www-form-urlencoded") {
      // Once a script has read the body this gives the empty text: the form is then the query's.
      util::Result<std::string> body = r.readBody(kMaxFormBody);
      if (!body) return std::nullopt;
      http::FormDecode decoded = http::decodeForm(*body);
      if (decoded.error) return std::nullopt;
      pairs = std::move(decoded.pairs);
    }
  }
  http::FormDecode query = http::decodeForm(r.RawQuery);
  if (query.error) return std::nullopt;
  pairs.insert(pairs.end(), std::make_move_iterator(query.pairs.begin()), std::make_move_iterator(query.pairs.end()));

  std::map<std::string, std::string> form;
  for (auto& [name, value] : pairs) form.try_emplace(std::move(name), std::move(value));
  return form;
}

values::HostMap queryMap(const std::string& rawQuery) {
  // Lenient: malformed pairs are left out and the rest stay.
  http::FormDecode decoded = http::decodeForm(rawQuery);
  values::HostMap query;
  for (auto& [name, value] : decoded.pairs) {
    auto [it, fresh] = query.try_emplace(name, value);
    if (fresh) continue;
    values::HostValue& existing = it->second;
    if (existing.isString()) existing = values::HostList{std::move(existing.asString())};
    existing.asList().emplace_back(std::move(value));
  }
  return query;
}

// The file's whole content; nothing when it cannot be read (a directory included).
std::optional<std::string> readWholeFile(const std::string& path) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  std::string content;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
}

std::string dataScriptPath(const std::string& templatePath) {
  std::string_view stem = templatePath;
  if (stem.ends_with(kTemplateSuffix)) stem.remove_suffix(kTemplateSuffix.size());
  return std::string(stem) + std::string(kDataSuffix);
}

// renderJinja's steps; `source`, when given, is the template file's text already read.
util::Result<std::string> renderJinjaText(const std::string& templatePath, std::optional<std::string> source,
                                          http::Request& r, std::optional<values::HostMap> extraData) {
  values::HostMap context = buildRequestContext(r, extraData ? std::move(*extraData) : values::HostMap{});
  util::Result<jinja::Template> compiled =
      source ? jinja::compileString(std::move(*source), templatePath) : jinja::compileFile(templatePath);
  if (!compiled) return util::wrapError("parsing template " + templatePath, compiled.error());
  util::Result<std::string> text = jinja::render(*compiled, std::move(context), util::dirName(templatePath));
  if (!text) return util::wrapError("executing template " + templatePath, text.error());
  return text;
}

}  // namespace

values::HostMap buildRequestContext(http::Request& r, values::HostMap&& extraData) {
  if (!r.ParsedForm) r.ParsedForm = parseForm(r).value_or(std::map<std::string, std::string>{});
  values::HostMap form;
  for (const auto& [name, value] : *r.ParsedForm) form.emplace(name, value);

  values::HostMap headers;
  for (const http::HeaderField& h : r.Headers) headers.try_emplace(util::toLowerAscii(h.name), h.value);

  values::HostMap request;
  request.emplace("method", r.Method);
  request.emplace("path", r.Path);
  request.emplace("query", queryMap(r.RawQuery));
  request.emplace("form", std::move(form));
  request.emplace("headers", std::move(headers));

  // The extra data becomes the context; a built entry goes in only where it names none,
  // so an extra `request` or `base_url` replaces the built one whole.
  values::HostMap context = std::move(extraData);
  context.try_emplace("request", std::move(request));
  context.try_emplace("base_url", r.Scheme + "://" + r.Host);
  return context;
}

values::HostMap buildRequestContext(http::Request& r, const values::HostMap* extraData) {
  return buildRequestContext(r, extraData != nullptr ? values::HostMap(*extraData) : values::HostMap{});
}

util::Result<std::string> renderJinja(const std::string& templatePath, http::Request& r,
                                      std::optional<values::HostMap> extraData) {
  return renderJinjaText(templatePath, std::nullopt, r, std::move(extraData));
}

util::Result<std::string> renderJinja(const std::string& templatePath, http::Request& r,
                                      const values::HostMap* extraData) {
  return renderJinja(templatePath, r,
                     extraData != nullptr ? std::optional<values::HostMap>(*extraData) : std::nullopt);
}

std::optional<values::HostMap> loadTemplateData(const std::string& dataPath, http::Request& r,
                                                const std::string& projectDir) {
  if (!util::fileExists(dataPath)) return std::nullopt;
  // A table body is handed over converted: writing it as JSON only to read it back is wasted.
  util::Result<lua::LuaResult> run = lua::runLuaScript(dataPath, r, projectDir, lua::TableBody::Value);
  if (!run) return std::nullopt;
  if (run->BodyValue) return lua::tableBodyObject(std::move(*run->BodyValue));
  if (run->Body.empty()) return std::nullopt;
  util::Result<values::HostValue> data = values::parseJson(run->Body);
  if (!data) return std::nullopt;
  if (data->isNull()) return values::HostMap{};
  if (!data->isMap()) return std::nullopt;
  return std::move(data->asMap());
}

void renderTemplate(http::Response& w, http::Request& r, const std::string& templatePath,
                    const std::string& projectDir) {
  // Read once: the text that proves the file readable is the text compiled.
  std::optional<std::string> source = readWholeFile(templatePath);
  if (!source) {
    http::writeError(w, 404, "Template not found");
    return;
  }
  std::optional<values::HostMap> extra = loadTemplateData(dataScriptPath(templatePath), r, projectDir);
  util::Result<std::string> page = renderJinjaText(templatePath, std::move(source), r, std::move(extra));
  if (!page) {
    http::writeError(w, 500, "Template error: " + page.error().message);
    return;
  }
  w.Status = 200;
  w.Header.set("Content-Type", "text/html; charset=utf-8");
  w.Body = std::move(*page);
}

}  // namespace kiln::site
