/*
 * Turns a Lua handler's three results (status, body, headers) into a LuaResult. statusFromLua
 * truncates numbers and parses strings, first with parseInteger and then with parseFloat, and
 * gives 0 for anything unreadable; convertHandlerResults then maps values below 1 to 200. A body
 * table with a non-nil "template" field becomes a template name plus context. Any other table
 * becomes a host value or JSON text, and any other body becomes plain text. Header entries go
 * through VisitOrder, so key texts that collide are resolved by key group.
 */
#include "lua/handler_results.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "lua/convert.h"
#include "values/json.h"
#include "values/number_text.h"
#include "util/utf8.h"

namespace kiln::lua {
namespace {

// Truncates toward zero: 404.9 gives 404 and -1.5 gives -1; NaN, the infinities and results
// outside int64 give 0.
std::int64_t truncateToStatus(double d) {
  if (!std::isfinite(d)) return 0;
  double t = std::trunc(d);
  // 2^63 is exact as a double; everything in [-2^63, 2^63) fits.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return 0;
  return static_cast<std::int64_t>(t);
}

// Letters map to 10..35, and 99 exceeds every base used, so the d >= base test rejects any other
// character.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Accepts the letter in either case: in ASCII, a - 32 is the uppercase letter, so 'x' also matches
// "0X".
bool hasPrefix(std::string_view s, char a) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == a || s[1] == a - 32);
}

std::optional<std::int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A 0 followed by more characters means octal, so "010" reads as 8, while a lone "0" stays
  // decimal 0.
  if (hasPrefix(s, 'x')) base = 16, s.remove_prefix(2);
  else if (hasPrefix(s, 'o')) base = 8, s.remove_prefix(2);
  else if (hasPrefix(s, 'b')) base = 2, s.remove_prefix(2);
  else if (s.size() > 1 && s[0] == '0') base = 8, s.remove_prefix(1);
  // A bare prefix or sign with no digits, such as "0x" or "-", is not an integer.
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that -2^63 fits.
  std::int64_t value = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return std::nullopt;
    // Each step computes value*base - d, keeping value at or below zero; "42" goes 0, -4, -42, and
    // the sign is flipped at the end.
    if (__builtin_mul_overflow(value, base, &value) || __builtin_sub_overflow(value, d, &value)) return std::nullopt;
  }
  if (negative) return value;
  // 2^63 has no positive int64, so "9223372036854775808" fails here; parseFloat then reads exactly
  // 2^63, which truncateToStatus turns into 0.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

std::optional<double> parseFloat(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A second sign is refused here, because from_chars would otherwise accept a leading minus of
  // its own, as in "--5".
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  auto format = std::chars_format::general;
  // from_chars in hex format expects the digits without "0x", hence the prefix is removed first.
  if (hasPrefix(s, 'x')) {
    s.remove_prefix(2);
    // A hexadecimal float needs its binary exponent.
    if (s.find_first_of("pP") == std::string_view::npos) return std::nullopt;
    format = std::chars_format::hex;
  }
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, format);
  // Trailing characters make the whole text unreadable: "12abc" fails both parsers and gives
  // status 0.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  return negative ? -d : d;
}

}  // namespace

std::int64_t statusFromText(std::string_view text) {
  // Only space, tab and line feed are trimmed; any other surrounding character stays and makes
  // both parsers fail.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (auto i = parseInteger(text)) return *i;
  // Catches forms that are not integers, such as "404.7" (404) and "1e3" (1000).
  if (auto d = parseFloat(text)) return truncateToStatus(*d);
  return 0;
}

std::int64_t statusFromLua(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNUMBER:
      return truncateToStatus(lua_tonumber(L, idx));
    case LUA_TSTRING: {
      std::size_t n = 0;
      const char* s = lua_tolstring(L, idx, &n);
      return statusFromText(std::string_view(s, n));
    }
    default:
      return 0;
  }
}

std::string formatLuaReturn(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
    case LUA_TNONE:
      return std::string();
    case LUA_TTABLE: {
      auto json = values::writeJson(convertLuaTableToHost(L, idx));
      // The writer fails only for NaN or infinities, and then the body is "{}".
      return json ? std::move(*json) : std::string("{}");
    }
    default:
      return plainText(L, idx);
  }
}

namespace {

struct BodyCheck {
  bool unwritable = false;  // a NaN or an infinity: the writer fails
  bool altered = false;     // text the writer would not give back byte for byte
};

// ASCII bytes advance one at a time; any other byte must start a sequence that utf8SequenceLength
// accepts, and its 0 means invalid.
bool validUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = util::utf8SequenceLength(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Walks the whole value, without recursion: it may nest thousands deep.
BodyCheck checkBody(const values::HostValue& body) {
  BodyCheck check;
  std::vector<const values::HostValue*> pending{&body};
  while (!pending.empty()) {
    const values::HostValue& v = *pending.back();
    pending.pop_back();
    switch (v.kind()) {
      case values::HostValue::Kind::Number:
        if (!std::isfinite(v.asNumber())) {
          check.unwritable = true;
          // Stops at once, since the caller turns an unwritable body into an empty map whatever
          // else it holds.
          return check;
        }
        break;
      case values::HostValue::Kind::String:
        check.altered = check.altered || !validUtf8(v.asString());
        break;
      case values::HostValue::Kind::List:
        for (const values::HostValue& e : v.asList()) pending.push_back(&e);
        break;
      case values::HostValue::Kind::Map:
        for (const auto& [key, e] : v.asMap()) {
          check.altered = check.altered || !validUtf8(key);
          pending.push_back(&e);
        }
        break;
      default:
        // Only the YAML reader makes the other kinds; let the text decide for them.
        check.altered = true;
        break;
    }
  }
  return check;
}

}  // namespace

// Yields the map the body would become after a JSON write and read. That is an empty map when it
// cannot be written and nullopt when the result is not an object; when checkBody shows nothing
// would change, the map itself is moved out without the round trip.
std::optional<values::HostMap> tableBodyObject(values::HostValue body) {
  BodyCheck check = checkBody(body);
  if (check.unwritable) return values::HostMap{};
  if (check.altered) {
    // Bytes that are not UTF-8 come back as U+FFFD, and keys may then meet: take the text's way.
    auto json = values::writeJson(body);
    if (!json) return values::HostMap{};
    auto data = values::parseJson(*json);
    if (!data || !data->isMap()) return std::nullopt;
    return std::move(data->asMap());
  }
  // Numbers are written with digits that read back as the same double, and every other value
  // reads back as it was written.
  if (!body.isMap()) return std::nullopt;
  return std::move(body.asMap());
}

void convertHandlerResults(lua_State* L, int first, TableBody tableBody, LuaResult& out) {
  const int status = first, body = first + 1, headers = first + 2;
  // Room for the template key and value, plus lua_next's key and value during the walks below.
  luaL_checkstack(L, 4, "converting the handler's results");

  std::int64_t code = statusFromLua(L, status);
  // A missing status (0), -5 and "abc" all give 200.
  out.StatusCode = code < 1 ? 200 : code;

  if (lua_istable(L, body)) {
    lua_pushliteral(L, "template");
    lua_rawget(L, body);
    // Any non-nil value counts, read through plainText: template = 5 gives "5". A template that is
    // the empty string leaves the body handled as if there were none.
    if (!lua_isnil(L, -1)) out.TemplateName = plainText(L, -1);
    lua_pop(L, 1);
  }
  if (!out.TemplateName.empty()) {
    VisitOrder<values::HostValue> context;
    lua_pushnil(L);
    while (lua_next(L, body) != 0) {
      std::string key = plainText(L, -2);
      // plainText only reads the key (numbers via lua_tonumber), so the key stays intact for the
      // next lua_next.
      if (key != "template") context.add(keyGroup(L, -2), std::move(key), convertLuaValue(L, -1));
      lua_pop(L, 1);
    }
    // Keys 1 and "1" both become "1"; the String group is laid in after Index, so the string key's
    // value wins.
    context.moveInto(out.TemplateContext);
  } else if (tableBody == TableBody::Value && lua_istable(L, body)) {
    out.BodyValue = convertLuaTableToHost(L, body);
  } else {
    out.Body = formatLuaReturn(L, body);
  }

  if (lua_istable(L, headers)) {
    VisitOrder<std::string> fields;
    lua_pushnil(L);
    while (lua_next(L, headers) != 0) {
      // For headers {"a", ["1"] = "b"}, entry "1" first gets "a" from the index key, then "b" from
      // the string key.
      fields.add(keyGroup(L, -2), plainText(L, -2), plainText(L, -1));
      lua_pop(L, 1);
    }
    fields.moveInto(out.Headers);
  }
  auto contentType = out.Headers.find("Content-Type");
  if (contentType != out.Headers.end()) {
    out.ContentType = std::move(contentType->second);
    out.Headers.erase(contentType);
  }
}

}  // namespace kiln::lua
