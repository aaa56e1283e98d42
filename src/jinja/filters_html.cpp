// Filters that make or unmake markup, URLs and JSON: escape, safe, striptags, urlize,
// urlencode, xmlattr, tojson and pprint.

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "jinja/filter_list.h"
#include "jinja/filter_support.h"
#include "jinja/text_ops.h"

namespace kiln::jinja::filters {

namespace {

// markupsafe's escape(): markup passes through, anything else is escaped text.
Value escapeValue(const Value& v) {
  // Input already marked safe is returned unchanged, so escaping twice never doubles entities such
  // as "&amp;".
  if (v.isSafe()) return v;
  return Value::markup(escapeHtml(v.str()));
}

// Gives text instead of a Value, for building attribute strings: markup keeps its text and
// anything else is HTML-escaped.
std::string escapedText(const Value& v) { return v.isSafe() ? v.str() : escapeHtml(v.str()); }

// ---- entities, for striptags

struct Entity {
  // Reference name without the leading "&" or trailing ";"; lookups compare it case-sensitively,
  // which is why "amp" and "AMP" are both listed.
  std::string_view name;
  char32_t code;
};

// The named references that turn up in text; numeric references cover the rest.
constexpr Entity kEntities[] = {
    {"amp", '&'},       {"lt", '<'},          {"gt", '>'},         {"quot", '"'},       {"apos", '\''},
    {"AMP", '&'},       {"LT", '<'},          {"GT", '>'},         {"QUOT", '"'},       {"COPY", 0xA9},
    {"REG", 0xAE},
    {"nbsp", 0xA0},     {"iexcl", 0xA1},      {"cent", 0xA2},      {"pound", 0xA3},     {"curren", 0xA4},
    {"yen", 0xA5},      {"brvbar", 0xA6},     {"sect", 0xA7},      {"uml", 0xA8},       {"copy", 0xA9},
    {"ordf", 0xAA},     {"laquo", 0xAB},      {"not", 0xAC},       {"shy", 0xAD},       {"reg", 0xAE},
    {"macr", 0xAF},     {"deg", 0xB0},        {"plusmn", 0xB1},    {"sup2", 0xB2},      {"sup3", 0xB3},
    {"acute", 0xB4},    {"micro", 0xB5},      {"para", 0xB6},      {"middot", 0xB7},    {"cedil", 0xB8},
    {"sup1", 0xB9},     {"ordm", 0xBA},       {"raquo", 0xBB},     {"frac14", 0xBC},    {"frac12", 0xBD},
    {"frac34", 0xBE},   {"iquest", 0xBF},     {"times", 0xD7},     {"divide", 0xF7},    {"szlig", 0xDF},
    {"Agrave", 0xC0},   {"Aacute", 0xC1},     {"Acirc", 0xC2},     {"Atilde", 0xC3},    {"Auml", 0xC4},
    {"Aring", 0xC5},    {"AElig", 0xC6},      {"Ccedil", 0xC7},    {"Egrave", 0xC8},    {"Eacute", 0xC9},
    {"Ecirc", 0xCA},    {"Euml", 0xCB},       {"Igrave", 0xCC},    {"Iacute", 0xCD},    {"Icirc", 0xCE},
    {"Iuml", 0xCF},     {"ETH", 0xD0},        {"Ntilde", 0xD1},    {"Ograve", 0xD2},    {"Oacute", 0xD3},
    {"Ocirc", 0xD4},    {"Otilde", 0xD5},     {"Ouml", 0xD6},      {"Oslash", 0xD8},    {"Ugrave", 0xD9},
    {"Uacute", 0xDA},   {"Ucirc", 0xDB},      {"Uuml", 0xDC},      {"Yacute", 0xDD},    {"THORN", 0xDE},
    {"agrave", 0xE0},   {"aacute", 0xE1},     {"acirc", 0xE2},     {"atilde", 0xE3},    {"auml", 0xE4},
    {"aring", 0xE5},    {"aelig", 0xE6},      {"ccedil", 0xE7},    {"egrave", 0xE8},    {"eacute", 0xE9},
    {"ecirc", 0xEA},    {"euml", 0xEB},       {"igrave", 0xEC},    {"iacute", 0xED},    {"icirc", 0xEE},
    {"iuml", 0xEF},     {"eth", 0xF0},        {"ntilde", 0xF1},    {"ograve", 0xF2},    {"oacute", 0xF3},
    {"ocirc", 0xF4},    {"otilde", 0xF5},     {"ouml", 0xF6},      {"oslash", 0xF8},    {"ugrave", 0xF9},
    {"uacute", 0xFA},   {"ucirc", 0xFB},      {"uuml", 0xFC},      {"yacute", 0xFD},    {"thorn", 0xFE},
    {"yuml", 0xFF},     {"ndash", 0x2013},    {"mdash", 0x2014},   {"lsquo", 0x2018},   {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},    {"rdquo", 0x201D},   {"bdquo", 0x201E},   {"dagger", 0x2020},
    {"Dagger", 0x2021}, {"bull", 0x2022},     {"hellip", 0x2026},  {"permil", 0x2030},  {"prime", 0x2032},
    {"lsaquo", 0x2039}, {"rsaquo", 0x203A},   {"euro", 0x20AC},    {"trade", 0x2122},   {"larr", 0x2190},
    {"uarr", 0x2191},   {"rarr", 0x2192},     {"darr", 0x2193},    {"harr", 0x2194},    {"ensp", 0x2002},
    {"emsp", 0x2003},   {"thinsp", 0x2009},   {"zwnj", 0x200C},    {"zwj", 0x200D},     {"minus", 0x2212},
};

// Linear search over kEntities; returns nullptr when the name is not listed, and the caller then
// keeps the "&" as literal text.
const Entity* findEntity(std::string_view name) {
  for (const auto& e : kEntities) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Names that HTML also accepts without the closing ";".
bool legacyEntity(const Entity& e) {
  // Accepts the Latin-1 range plus "&", "<", ">" and '"'; so "&copy" works without ";" while
  // "&mdash" and "&apos" need it.
  return (e.code >= 0xA0 && e.code <= 0xFF) || e.code == '&' || e.code == '<' || e.code == '>' || e.code == '"';
}

// Windows-1252 meanings of the references &#128; to &#159;, as browsers and html.unescape read them.
constexpr char32_t kCp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Decoded numeric references are appended as UTF-8; codes 128 to 159 index kCp1252 at code - 0x80
// instead of being taken literally.
void appendCharRef(std::string& out, unsigned long code) {
  if (code >= 0x80 && code <= 0x9F) {
    text::appendCodePoint(out, kCp1252[code - 0x80]);
    return;
  }
  // NUL, values past U+10FFFF and lone surrogates become U+FFFD rather than being dropped.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    text::appendCodePoint(out, 0xFFFD);
    return;
  }
  // Listed control characters and noncharacters append nothing; "(code & 0xFFFE) == 0xFFFE"
  // catches the last two code points of every plane, and of the 0x7F to 0x9F range only 0x7F still
  // gets here.
  bool invalid = (code >= 0x1 && code <= 0x8) || code == 0xB || (code >= 0xE && code <= 0x1F) ||
                 (code >= 0x7F && code <= 0x9F) || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
  if (!invalid) text::appendCodePoint(out, static_cast<char32_t>(code));
}

// Python's html.unescape: numeric references, and the named ones above (some without ";").
std::string unescapeHtml(std::string_view s) {
  // Scans once, left to right; text that is not a reference is copied byte by byte.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      // "&#x" or "&#X" switches to hexadecimal digits; anything else after "&#" is read as
      // decimal.
      bool hex = j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X');
      std::size_t k = j + (hex ? 2 : 1), start = k;
      while (k < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[k])) : std::isdigit(static_cast<unsigned char>(s[k])))) ++k;
      // "&#" with no digits is not a reference: the "&" is kept and scanning resumes on the next
      // byte.
      if (k == start) {
        out.push_back(s[i++]);
        continue;
      }
      std::string digits(s.substr(start, std::min<std::size_t>(k - start, 16)));
      // A run of more than 16 digits never reaches strtoul and counts as out of range, so it
      // becomes U+FFFD.
      unsigned long code = k - start > 16 ? 0x110000 : std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
      appendCharRef(out, code);
      // The closing ";" is optional for numeric references and is consumed only when present, so
      // "&#65x" gives "Ax".
      i = (k < s.size() && s[k] == ';') ? k + 1 : k;
      continue;
    }
    std::size_t k = j;
    while (k < s.size() && k - j < 32 && std::string_view("\t\n\f <&#;").find(s[k]) == std::string_view::npos) ++k;
    std::string_view name = s.substr(j, k - j);
    // A full name followed by ";" may be any entity in the table.
    if (k < s.size() && s[k] == ';') {
      if (const Entity* e = findEntity(name)) {
        text::appendCodePoint(out, e->code);
        i = k + 1;
        continue;
      }
    }
    bool replaced = false;
    // Without a matching ";" form, the longest legacy prefix of at least two bytes wins: "&ampx"
    // tries "ampx" and then "amp", giving "&x".
    for (std::size_t len = name.size(); len > 1 && !replaced; --len) {
      const Entity* e = findEntity(name.substr(0, len));
      if (e && legacyEntity(*e)) {
        text::appendCodePoint(out, e->code);
        i = j + len;
        replaced = true;
      }
    }
    // No reference matched, so the "&" stays literal.
    if (!replaced) out.push_back(s[i++]);
  }
  return out;
}

// Removes "<!-- ... -->" and then "<...>", lazily, as markupsafe's two patterns do.
std::string removeBetween(std::string_view s, std::string_view open, std::string_view close) {
  // Each pass copies the text before the next `open` and skips through the first `close` after it.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t a = s.find(open, i);
    if (a == std::string_view::npos) break;
    std::size_t b = s.find(close, a + open.size());
    // An `open` with no later `close` ends the search, and the rest is kept as is: "a<b>c<d" with
    // "<" and ">" gives "ac<d".
    if (b == std::string_view::npos) break;
    out.append(s.substr(i, a - i));
    i = b + close.size();
  }
  out.append(s.substr(i));
  return out;
}

// ---- URLs

// urllib.parse.quote: letters, digits, "_.-~" and `safe` stay; every other byte is %XX.
std::string urlQuote(std::string_view s, bool forQuery) {
  // Uppercase digits, so byte 0xE9 becomes "%E9".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // In path mode "/" is kept and a space becomes "%20"; in query mode a space becomes "+" and
    // "/" becomes "%2F", so "a b/c" is "a%20b/c" or "a+b%2Fc".
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || (!forQuery && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else if (forQuery && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// What urlize recognises as a web address (scheme or www, host, optional port and path).
const RE2& httpPattern() {
  static const RE2 pattern(
      R"((?i)^(?:)"
      R"((?:https?://|www\.)(?:[\pL\pN_%-]+\.)*(?:[a-z]{2,63}|xn--[\pL\pN_%]{2,59}))"
      R"(|(?:[\pL\pN_%-]{2,63}\.)+(?:com|net|int|edu|gov|org|info|mil))"
      R"(|https?://(?:\d{1,3}(?:\.\d{1,3}){3}|\[(?:[\da-f]{0,4}:){2}(?:[\da-f]{0,4}:?){1,6}\]))"
      R"()(?::\d{1,5})?(?:[/?#]\S*)?$)");
  return pattern;
}

const RE2& emailPattern() {
  // A non-space local part, "@", and a domain with at least one dot whose parts use letters,
  // digits, "_", "." and "-".
  static const RE2 pattern(R"(^\S+@[\pL\pN_][\pL\pN_.-]*\.[\pL\pN_]+$)");
  return pattern;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

std::string urlizeText(std::string_view input, std::int64_t trimLimit, const std::string& relAttr,
                       const std::string& targetAttr) {
  // The text is HTML-escaped before it is split into words, so "<" and ">" in the input appear as
  // "&lt;" and "&gt;" in every word.
  std::string escaped = escapeHtml(input);
  auto trimUrl = [&](const std::string& x) {
    if (trimLimit >= 0 && static_cast<std::int64_t>(utf8Length(x)) > trimLimit) {
      return x.substr(0, text::byteOffset(x, static_cast<std::size_t>(trimLimit))) + "...";
    }
    return x;
  };
  std::string out;
  // Decoded to code points so that text::isSpace can classify each one; each word is encoded back
  // to UTF-8 and then handled byte-wise.
  std::u32string in = text::decode(escaped);
  std::size_t i = 0;
  while (i < in.size()) {
    // Whitespace runs pass through; each word between them may become a link.
    std::size_t j = i;
    bool space = text::isSpace(in[i]);
    while (j < in.size() && text::isSpace(in[j]) == space) ++j;
    std::string word = text::encode(std::u32string_view(in).substr(i, j - i));
    i = j;
    if (space) {
      out += word;
      continue;
    }
    std::string head, middle = word, tail;
    // Leading "(", "<" or "&lt;".
    std::size_t h = 0;
    while (true) {
      if (h < middle.size() && (middle[h] == '(' || middle[h] == '<')) {
        ++h;
      } else if (startsWith(std::string_view(middle).substr(h), "&lt;")) {
        h += 4;
      } else {
        break;
      }
    }
    // Opening punctuation moves into `head` and is written out before the link, outside it.
    head = middle.substr(0, h);
    middle.erase(0, h);
    // Trailing ")", ">", ".", ",", newline or "&gt;".
    std::size_t t = middle.size();
    while (t > 0) {
      char c = middle[t - 1];
      if (c == ')' || c == '>' || c == '.' || c == ',' || c == '\n') {
        --t;
      } else if (endsWith(std::string_view(middle).substr(0, t), "&gt;")) {
        t -= 4;
      } else {
        break;
      }
    }
    // Trailing punctuation moves into `tail` and goes after the link.
    tail = middle.substr(t);
    middle.resize(t);
    // Prefer balanced brackets in the address to a trailing character.
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"(", ")"}, {"<", ">"}, {"&lt;", "&gt;"}}) {
      std::size_t opens = text::count(middle, open);
      std::size_t closes = text::count(middle, close);
      if (opens <= closes) continue;
      std::size_t moves = std::min(opens, text::count(tail, close));
      for (std::size_t k = 0; k < moves; ++k) {
        // find succeeds here because `moves` never exceeds the number of closers in `tail`.
        std::size_t end = tail.find(close) + close.size();
        middle += tail.substr(0, end);
        tail.erase(0, end);
      }
    }
    if (RE2::FullMatch(middle, httpPattern())) {
      std::string href = startsWith(middle, "https://") || startsWith(middle, "http://") ? middle : "https://" + middle;
      middle = "<a href=\"" + href + "\"" + relAttr + targetAttr + ">" + trimUrl(middle) + "</a>";
    } else if (startsWith(middle, "mailto:") && RE2::FullMatch(middle.substr(7), emailPattern())) {
      middle = "<a href=\"" + middle + "\">" + middle.substr(7) + "</a>";
    } else if (middle.find('@') != std::string::npos && !startsWith(middle, "www.") &&
               middle.find(':') == std::string::npos && RE2::FullMatch(middle, emailPattern())) {
      middle = "<a href=\"mailto:" + middle + "\">" + middle + "</a>";
    }
    // Words that match nothing are still rebuilt from head, middle and tail, unchanged.
    out += head + middle + tail;
  }
  return out;
}

// ---- JSON (Python's json.dumps with sort_keys, then made safe for HTML)

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char32_t c : text::decode(s)) {
    char buf[16];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Printable ASCII passes through; "<", ">", "&" and "'" are escaped later, in tojson.
        if (c >= 0x20 && c < 0x7F) {
          out.push_back(static_cast<char>(c));
        } else if (c >= 0xDC00 && c <= 0xDCFF) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else if (c < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          char32_t v = c - 0x10000;
          std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                        static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
          out += buf;
        }
    }
  }
  out.push_back('"');
}

// Converts dict keys to the string JSON needs, so the int key 1 becomes "1" and True becomes
// "true".
std::string jsonKey(const Value& k) {
  switch (k.kind()) {
    case Value::Kind::Str:
      return k.asString();
    case Value::Kind::Bool:
      return k.asBool() ? "true" : "false";
    case Value::Kind::None:
      return "null";
    case Value::Kind::Int:
    case Value::Kind::Float:
      return k.repr();
    default:
      // Keys of any other kind stop serialization with an error.
      raise("keys must be str, int, float, bool or None, not " + std::string(k.typeName()));
  }
}

// A null `indent` gives compact output with ", " and ": " separators; otherwise items are
// separated by "," and a newline, indented `indent` times per level: [1, 2] with "  " becomes "[\n
// 1,\n  2\n]".
void appendJson(std::string& out, const Value& v, const std::string* indent, std::size_t depth) {
  auto newline = [&](std::size_t level) {
    out.push_back('\n');
    for (std::size_t i = 0; i < level; ++i) out += *indent;
  };
  switch (v.kind()) {
    case Value::Kind::None:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += v.repr();
      return;
    case Value::Kind::Float: {
      double d = v.asFloat();
      // NaN and infinities are written as NaN, Infinity and -Infinity.
      out += std::isnan(d) ? "NaN" : std::isinf(d) ? (d < 0 ? "-Infinity" : "Infinity") : formatFloat(d);
      return;
    }
    case Value::Kind::Str:
      appendJsonString(out, v.asString());
      return;
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      const List& items = v.asList();
      // Empty containers stay on one line even when indenting.
      if (items.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += indent ? "," : ", ";
        if (indent) newline(depth + 1);
        appendJson(out, items[i], indent, depth + 1);
      }
      if (indent) newline(depth);
      out.push_back(']');
      return;
    }
    case Value::Kind::Dict: {
      const Dict& d = v.asDict();
      if (d.empty()) {
        out += "{}";
        return;
      }
      std::vector<const Dict::Entry*> entries;
      for (const auto& e : d) entries.push_back(&e);
      // Entries are ordered by comparing the original keys; the stable sort keeps insertion order
      // for keys that compare equal.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const Dict::Entry* a, const Dict::Entry* b) { return compare(a->first, b->first) < 0; });
      out.push_back('{');
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += indent ? "," : ", ";
        if (indent) newline(depth + 1);
        appendJsonString(out, jsonKey(entries[i]->first));
        out += ": ";
        appendJson(out, entries[i]->second, indent, depth + 1);
      }
      if (indent) newline(depth);
      out.push_back('}');
      return;
    }
    default:
      // Sets, functions and any other kinds end serialization with an error.
      raise("Object of type " + std::string(v.typeName()) + " is not JSON serializable");
  }
}

// ---- pprint (Python's pprint.pformat: width 80, dicts sorted by key)

Value sortedForPrint(const Value& v);

// Returns (key, value) tuples in key order, with every value already sorted recursively.
List sortedEntries(const Dict& d) {
  List pairs, keys;
  for (const auto& [k, val] : d) {
    pairs.push_back(Value::tuple({k, sortedForPrint(val)}));
    keys.push_back(k);
  }
  std::vector<std::size_t> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Value &x = keys[a], &y = keys[b];
    // Keys are compared directly only when both are numbers or share a kind; keys of different
    // kinds are grouped by type name.
    bool comparable = (x.isNumber() && y.isNumber()) || x.kind() == y.kind();
    if (!comparable) return x.typeName() < y.typeName();
    try {
      return compare(x, y) < 0;
    } catch (const TemplateError&) {
      // A comparison that throws counts as "not less", so the stable sort keeps those keys in
      // their original order.
      return false;
    }
  });
  List out;
  for (std::size_t i : order) out.push_back(pairs[i]);
  return out;
}

// The same value with every dict's entries in key order, which is how pprint shows them.
Value sortedForPrint(const Value& v) {
  if (v.isDict()) {
    Dict d;
    // Rebuilds the dict by inserting pairs in sorted order; prettyFormat later prints entries() in
    // the order the Dict stores them.
    for (const auto& pair : sortedEntries(v.asDict())) d.set(pair.asList()[0], pair.asList()[1]);
    return Value::dict(std::move(d));
  }
  if (v.isSequence()) {
    List items;
    for (const auto& item : v.asList()) items.push_back(sortedForPrint(item));
    return v.isList() ? Value::list(std::move(items)) : Value::tuple(std::move(items));
  }
  return v;
}

// Line width that prettyFormat measures each repr against.
constexpr std::size_t kPrintWidth = 80;

void prettyFormat(std::string& out, const Value& v, std::size_t indent, std::size_t allowance);

void prettyItems(std::string& out, const List& items, std::size_t indent, std::size_t allowance) {
  // Items start one column in, after the opening bracket.
  indent += 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    bool last = i + 1 == items.size();
    if (i) out += ",\n" + std::string(indent, ' ');
    // Every item but the last reserves one column for its comma; the last keeps the caller's
    // allowance for the closing brackets.
    prettyFormat(out, items[i], indent, last ? allowance : 1);
  }
}

void prettyFormat(std::string& out, const Value& v, std::size_t indent, std::size_t allowance) {
  // `allowance` counts the columns that will follow on the same line; the value stays on one line
  // if its repr fits in 80 - indent - allowance columns.
  std::string rep = v.repr();
  // Clamped at zero, so when indent and allowance already reach the width, every non-empty
  // container is split.
  std::size_t maxWidth = kPrintWidth > indent + allowance ? kPrintWidth - indent - allowance : 0;
  bool wide = utf8Length(rep) > maxWidth;
  if (wide && v.isDict() && !v.asDict().empty()) {
    out.push_back('{');
    std::size_t inner = indent + 1;
    const auto& entries = v.asDict().entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      bool last = i + 1 == entries.size();
      if (i) out += ",\n" + std::string(inner, ' ');
      std::string key = entries[i].first.repr();
      out += key + ": ";
      // A value is indented past its key and ": ", so with key "'a'" at indent 1 it starts at
      // column 6; the last value also reserves a column for the "}".
      prettyFormat(out, entries[i].second, inner + utf8Length(key) + 2, last ? allowance + 1 : 1);
    }
    out.push_back('}');
    return;
  }
  if (wide && v.isList() && !v.asList().empty()) {
    out.push_back('[');
    // Too wide a list is split into one item per line, with one extra column of allowance for the
    // "]".
    prettyItems(out, v.asList(), indent, allowance + 1);
    out.push_back(']');
    return;
  }
  if (wide && v.isTuple() && !v.asList().empty()) {
    // A one-item tuple ends with ",)", so it reserves two columns instead of one.
    bool single = v.asList().size() == 1;
    out.push_back('(');
    prettyItems(out, v.asList(), indent, allowance + (single ? 2 : 1));
    out += single ? ",)" : ")";
    return;
  }
  // Scalars, empty containers and anything that fits are written as their repr.
  out += rep;
}

}  // namespace

Value escape(Context&, const Value& input, Args& args) {
  // Binds no parameters, so any argument passed to the filter is rejected by Args::bind.
  args.bind("escape", {}, nullptr);
  return escapeValue(input);
}

Value forceescape(Context&, const Value& input, Args& args) {
  args.bind("forceescape", {}, nullptr);
  // Escapes input.str() even when the input is already markup.
  return Value::markup(escapeHtml(input.str()));
}

Value pprint(Context&, const Value& input, Args& args) {
  args.bind("pprint", {}, nullptr);
  std::string out;
  // The dicts are sorted first; layout starts at column 0 with nothing reserved after the value.
  prettyFormat(out, sortedForPrint(input), 0, 0);
  return Value(std::move(out));
}

Value safe(Context&, const Value& input, Args& args) {
  args.bind("safe", {}, nullptr);
  // Marks the text as markup without escaping it; markup input is returned as it is.
  return input.isSafe() ? input : Value::markup(input.str());
}

Value striptags(Context&, const Value& input, Args& args) {
  args.bind("striptags", {}, nullptr);
  // Comments go first, so a ">" inside "<!-- ... -->" cannot end a tag early.
  std::string s = removeBetween(removeBetween(input.str(), "<!--", "-->"), "<", ">");
  std::string joined;
  // Whitespace runs collapse to single spaces and the ends are trimmed before entities are
  // decoded: "<p>a &amp;\n b</p>" gives "a & b".
  for (const auto& word : text::splitWhitespace(s)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return Value(unescapeHtml(joined));
}

Value tojson(Context&, const Value& input, Args& args) {
  Value p[1] = {Value::none()};
  args.bind("tojson", {"indent"}, p);
  std::string indent;
  const std::string* indentPtr = nullptr;
  if (!p[0].isNone()) {
    // A string indent is used as given; an integer is that many spaces, with negative numbers
    // clamped to zero, which still puts each item on its own line.
    indent = p[0].isString() ? p[0].asString() : std::string(static_cast<std::size_t>(std::max<std::int64_t>(0, intArg(p[0], "tojson"))), ' ');
    indentPtr = &indent;
  }
  std::string json;
  appendJson(json, input, indentPtr, 0);
  std::string out;
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '\'':
        out += "\\u0027";
        break;
      default:
        out.push_back(c);
    }
  }
  return Value::markup(std::move(out));
}

Value urlencode(Context&, const Value& input, Args& args) {
  args.bind("urlencode", {}, nullptr);
  // Dicts and sequences become "key=value" pairs joined by "&", using query quoting: {"q": "a b"}
  // gives "q=a+b".
  if (input.isDict() || input.isSequence()) {
    List pairs;
    if (input.isDict()) {
      for (const auto& [k, v] : input.asDict()) pairs.push_back(Value::tuple({k, v}));
    } else {
      pairs = input.asList();
    }
    std::string out;
    for (const auto& pair : pairs) {
      List kv = iterate(pair);
      // Each element of a sequence must itself iterate to exactly two items.
      if (kv.size() != 2) raise("urlencode: expected (key, value) pairs");
      if (!out.empty()) out.push_back('&');
      out += urlQuote(kv[0].str(), true) + "=" + urlQuote(kv[1].str(), true);
    }
    return Value(std::move(out));
  }
  // Any other value is quoted as a path, so "/" survives and a space becomes "%20".
  return Value(urlQuote(input.str(), false));
}

Value urlize(Context& ctx, const Value& input, Args& args) {
  Value p[5] = {Value::none(), Value(false), Value::none(), Value::none(), Value::none()};
  args.bind("urlize", {"trim_url_limit", "nofollow", "target", "rel", "extra_schemes"}, p);
  // rel always carries "noopener"; the words are sorted as a set.
  std::vector<std::string> rel = p[3].isNone() ? std::vector<std::string>{} : text::splitWhitespace(p[3].str());
  // With nofollow=true and rel="external noopener", the words become "external nofollow noopener"
  // after sorting and removing duplicates.
  if (p[1].truthy()) rel.emplace_back("nofollow");
  rel.emplace_back("noopener");
  std::sort(rel.begin(), rel.end());
  rel.erase(std::unique(rel.begin(), rel.end()), rel.end());
  std::string relText;
  for (const auto& r : rel) relText += (relText.empty() ? "" : " ") + r;
  std::string relAttr = " rel=\"" + escapeHtml(relText) + "\"";
  // A missing or falsy target adds no attribute at all.
  std::string targetAttr = p[2].isNone() || !p[2].truthy() ? "" : " target=\"" + escapedText(p[2]) + "\"";
  // A missing trim_url_limit becomes -1, which urlizeText reads as no trimming.
  std::int64_t limit = p[0].isNone() ? -1 : intArg(p[0], "urlize");
  std::string out = urlizeText(input.str(), limit, relAttr, targetAttr);
  // The output is marked as markup only when autoescaping is on; otherwise it is plain text.
  return ctx.autoescape() ? Value::markup(std::move(out)) : Value(std::move(out));
}

Value xmlattr(Context& ctx, const Value& input, Args& args) {
  Value p[1] = {Value(true)};
  args.bind("xmlattr", {"autospace"}, p);
  if (!input.isDict()) raise("'" + std::string(input.typeName()) + "' object has no attribute 'items'");
  std::string out;
  for (const auto& [k, v] : input.asDict()) {
    // Pairs whose value is None or undefined produce no attribute.
    if (v.isNone() || v.isUndefined()) continue;
    std::string key = k.str();
    for (char c : key) {
      // Rejects keys containing a space, "/", ">", "=", the controls 0x09 to 0x0D or 0x1C to 0x1F,
      // and reports the key's repr.
      if (c == ' ' || c == '/' || c == '>' || c == '=' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
        raise("Invalid character in attribute name: " + k.repr());
      }
    }
    if (!out.empty()) out.push_back(' ');
    // Keys and values are HTML-escaped unless already markup: {"class": "a b", "id": None} gives `
    // class="a b"` when autospace is on.
    out += escapedText(k) + "=\"" + escapedText(v) + "\"";
  }
  // The leading space is added only when at least one attribute was written.
  if (p[0].truthy() && !out.empty()) out.insert(out.begin(), ' ');
  return ctx.autoescape() ? Value::markup(std::move(out)) : Value(std::move(out));
}

}  // namespace kiln::jinja::filters
