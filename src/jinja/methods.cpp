// Methods of str, list, tuple and dict values (`"a b".split()`, `d.items()`), chosen by the
// receiver's kind, with Python's behaviour. Methods of a markup string keep it markup.

#include <algorithm>
#include <array>

#include "jinja/builtins.h"
#include "jinja/filter_support.h"
#include "jinja/format.h"
#include "jinja/text_ops.h"

namespace kiln::jinja {

namespace {

// ---- arguments

Value textOf(const Value& v, std::string_view method) {
  // Raises with the method's name, e.g. "split() argument must be str, not ...", when the argument
  // is not a string.
  if (!v.isString()) {
    raise(std::string(method) + "() argument must be str, not " + std::string(v.typeName()));
  }
  return v;
}

// Python slice bounds (start, end) in code points, clamped, negative from the end.
std::pair<std::size_t, std::size_t> bounds(std::size_t len, const Value& start, const Value& end) {
  // Undefined or None takes the fallback; negatives count from the end and the result is clamped.
  // With len 5: start -2 gives 3, start -9 gives 0, end 99 gives 5.
  auto clamp = [&](const Value& v, std::int64_t fallback) {
    if (v.isUndefined() || v.isNone()) return fallback;
    std::int64_t i = intArg(v, "slice");
    if (i < 0) i += static_cast<std::int64_t>(len);
    return std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(len));
  };
  return {static_cast<std::size_t>(clamp(start, 0)),
          static_cast<std::size_t>(clamp(end, static_cast<std::int64_t>(len)))};
}

// The part of `s` between code points [start, end) and its byte offset.
struct Window {
  std::string_view text;
  // Byte offset of the window within s.
  std::size_t byteStart;
  // Code-point index of the window's start, used to turn byte positions found inside the window
  // back into indexes into s.
  std::size_t charStart;
};

Window window(const std::string& s, const Value& start, const Value& end) {
  auto [a, b] = bounds(utf8Length(s), start, end);
  // An end before the start gives an empty window rather than a negative length.
  if (b < a) b = a;
  // Code-point bounds become byte offsets so that UTF-8 text is sliced on character boundaries.
  std::size_t ba = text::byteOffset(s, a), bb = text::byteOffset(s, b);
  return {std::string_view(s).substr(ba, bb - ba), ba, a};
}

Value strList(std::vector<std::string> parts) {
  List out;
  out.reserve(parts.size());
  for (auto& p : parts) out.emplace_back(std::move(p));
  return Value::list(std::move(out));
}

// ---- str

template <std::string (*Fn)(std::string_view)>
Value caseMethod(Context&, const Value& self, Args& args) {
  args.bind("str", {}, nullptr);
  // sameSafety keeps a markup receiver as markup.
  return sameSafety(self, Fn(self.asString()));
}

Value stripWith(const Value& self, Args& args, const char* name, bool left, bool right) {
  Value p[1] = {Value::none()};
  args.bind(name, {"chars"}, p);
  // With no chars argument, whitespace is stripped.
  if (p[0].isNone()) return sameSafety(self, text::strip(self.asString(), nullptr, left, right));
  std::string chars = textOf(p[0], name).asString();
  return sameSafety(self, text::strip(self.asString(), &chars, left, right));
}
Value strStrip(Context&, const Value& self, Args& args) { return stripWith(self, args, "strip", true, true); }
Value strLstrip(Context&, const Value& self, Args& args) { return stripWith(self, args, "lstrip", true, false); }
Value strRstrip(Context&, const Value& self, Args& args) { return stripWith(self, args, "rstrip", false, true); }

Value splitWith(const Value& self, Args& args, const char* name, bool fromRight) {
  // A maxsplit of -1 means no limit, as in Python.
  Value p[2] = {Value::none(), Value(-1)};
  args.bind(name, {"sep", "maxsplit"}, p);
  long maxSplit = static_cast<long>(intArg(p[1], name));
  const std::string& s = self.asString();
  // A None separator splits on runs of whitespace.
  if (p[0].isNone()) return strList(fromRight ? text::rsplitWhitespace(s, maxSplit) : text::splitWhitespace(s, maxSplit));
  const std::string& sep = textOf(p[0], name).asString();
  if (sep.empty()) raise("empty separator");
  return strList(fromRight ? text::rsplit(s, sep, maxSplit) : text::split(s, sep, maxSplit));
}
Value strSplit(Context&, const Value& self, Args& args) { return splitWith(self, args, "split", false); }
Value strRsplit(Context&, const Value& self, Args& args) { return splitWith(self, args, "rsplit", true); }

Value strSplitlines(Context&, const Value& self, Args& args) {
  Value p[1] = {Value(false)};
  args.bind("splitlines", {"keepends"}, p);
  if (!p[0].truthy()) return strList(splitLines(self.asString()));
  // With keepends, each line keeps the break that ended it.
  std::vector<std::string> lines;
  const std::string& s = self.asString();
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n' && s[i] != '\r') continue;
    // "\r\n" counts as one break and is kept whole: "a\r\nb" gives ["a\r\n", "b"].
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    lines.push_back(s.substr(start, i + 1 - start));
    start = i + 1;
  }
  // Text after the last break becomes the final line; "a\n" gives only ["a\n"].
  if (start < s.size()) lines.push_back(s.substr(start));
  return strList(std::move(lines));
}

Value affixWith(const Value& self, Args& args, const char* name, bool suffix) {
  Value p[3];
  args.bind(name, {"prefix", "start", "end"}, p);
  // The test applies only within the start/end window; the comparison is byte-wise.
  Window w = window(self.asString(), p[1], p[2]);
  auto matches = [&](const Value& v) {
    const std::string& a = textOf(v, name).asString();
    if (a.size() > w.text.size()) return false;
    return suffix ? w.text.substr(w.text.size() - a.size()) == a : w.text.substr(0, a.size()) == a;
  };
  // A tuple of candidates matches when any one does, e.g. "abc".startswith(("x", "a")) is true.
  if (p[0].isTuple()) {
    return Value(std::any_of(p[0].asList().begin(), p[0].asList().end(), matches));
  }
  return Value(matches(p[0]));
}
Value strStartswith(Context&, const Value& self, Args& args) { return affixWith(self, args, "startswith", false); }
Value strEndswith(Context&, const Value& self, Args& args) { return affixWith(self, args, "endswith", true); }

Value strReplace(Context&, const Value& self, Args& args) {
  Value p[3] = {Value(), Value(), Value(-1)};
  args.bind("replace", {"old", "new", "count"}, p);
  std::string from = textOf(p[0], "replace").asString(), to = textOf(p[1], "replace").asString();
  // In a markup receiver, special characters are stored escaped, so plain old and new values are
  // escaped too, to match and insert in that form.
  if (self.isSafe()) {
    if (!p[0].isSafe()) from = escapeHtml(from);
    if (!p[1].isSafe()) to = escapeHtml(to);
  }
  return sameSafety(self, text::replace(self.asString(), from, to, static_cast<long>(intArg(p[2], "replace"))));
}

Value strJoin(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("join", {"iterable"}, p);
  std::string out;
  // The iterable is turned into a list first so that items can be checked by index.
  List items = iterate(p[0]);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].isString()) {
      raise("sequence item " + std::to_string(i) + ": expected str instance, " + std::string(items[i].typeName()) +
            " found");
    }
    if (i) out += self.asString();
    // Plain items joined by a markup separator are escaped, so the result can stay markup.
    out += self.isSafe() && !items[i].isSafe() ? escapeHtml(items[i].asString()) : items[i].asString();
  }
  return sameSafety(self, std::move(out));
}

// count/find/rfind/index/rindex(sub[, start[, end]])
enum class Search { Count, Find, RFind, Index, RIndex };

template <Search kind>
Value strSearch(Context&, const Value& self, Args& args) {
  Value p[3];
  args.bind("find", {"sub", "start", "end"}, p);
  const std::string& sub = textOf(p[0], "find").asString();
  Window w = window(self.asString(), p[1], p[2]);
  if (kind == Search::Count) return Value(static_cast<std::int64_t>(text::count(w.text, sub)));
  bool fromRight = kind == Search::RFind || kind == Search::RIndex;
  // The search is byte-wise within the window.
  std::size_t at = fromRight ? w.text.rfind(sub) : w.text.find(sub);
  if (at == std::string_view::npos) {
    // Only index and rindex raise; find and rfind return -1.
    if (kind == Search::Index || kind == Search::RIndex) raise("substring not found");
    return Value(-1);
  }
  // Converts the byte position back to code points: in "é-a", "a" is at byte 3 but index 2.
  return Value(static_cast<std::int64_t>(w.charStart + text::charIndex(w.text, at)));
}

template <bool (*Pred)(char32_t)>
Value strAll(Context&, const Value& self, Args& args) {
  args.bind("is", {}, nullptr);
  std::u32string s = text::decode(self.asString());
  // An empty string gives false for each predicate, as in Python.
  return Value(!s.empty() && std::all_of(s.begin(), s.end(), Pred));
}

Value strIslower(Context&, const Value& self, Args& args) {
  args.bind("islower", {}, nullptr);
  return Value(text::isLowerText(self.asString()));
}

Value strIsupper(Context&, const Value& self, Args& args) {
  args.bind("isupper", {}, nullptr);
  return Value(text::isUpperText(self.asString()));
}

Value strIstitle(Context&, const Value& self, Args& args) {
  args.bind("istitle", {}, nullptr);
  // An uppercase letter must follow an uncased character and a lowercase one a cased character:
  // "Hello World" is title, "HeLLo" and "hello" are not.
  bool cased = false, previousCased = false;
  for (char32_t c : text::decode(self.asString())) {
    if (text::isUpper(c)) {
      if (previousCased) return Value(false);
      previousCased = cased = true;
    } else if (text::isLower(c)) {
      if (!previousCased) return Value(false);
      previousCased = cased = true;
    } else {
      previousCased = false;
    }
  }
  // At least one cased character is required, so "123" is not title.
  return Value(cased);
}

Value strZfill(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("zfill", {"width"}, p);
  const std::string& s = self.asString();
  std::int64_t width = intArg(p[0], "zfill");
  auto len = static_cast<std::int64_t>(utf8Length(s));
  // A width no greater than the length returns the receiver unchanged.
  if (width <= len) return self;
  std::string zeros(static_cast<std::size_t>(width - len), '0');
  // A sign stays in front of the zeros: "-42".zfill(5) gives "-0042".
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return sameSafety(self, s.substr(0, 1) + zeros + s.substr(1));
  return sameSafety(self, zeros + s);
}

template <std::string (*Fn)(std::string_view, std::size_t, std::string_view)>
Value strPad(Context&, const Value& self, Args& args) {
  // One template serves center, ljust and rjust; the fill defaults to a space.
  Value p[2] = {Value(), Value(" ")};
  args.bind("center", {"width", "fillchar"}, p);
  const std::string& fill = textOf(p[1], "center").asString();
  // The fill is counted in code points, so a multi-byte character is accepted.
  if (utf8Length(fill) != 1) raise("The fill character must be exactly one character long");
  std::int64_t width = intArg(p[0], "center");
  // A negative width counts as zero.
  return sameSafety(self, Fn(self.asString(), width < 0 ? 0 : static_cast<std::size_t>(width), fill));
}

Value partitionWith(const Value& self, Args& args, bool fromRight) {
  Value p[1];
  args.bind("partition", {"sep"}, p);
  const std::string& sep = textOf(p[0], "partition").asString();
  if (sep.empty()) raise("empty separator");
  const std::string& s = self.asString();
  std::size_t at = fromRight ? s.rfind(sep) : s.find(sep);
  if (at == std::string::npos) {
    // When not found, partition returns (s, "", "") and rpartition returns ("", "", s).
    return fromRight ? Value::tuple({Value(""), Value(""), self}) : Value::tuple({self, Value(""), Value("")});
  }
  return Value::tuple({Value(s.substr(0, at)), Value(sep), Value(s.substr(at + sep.size()))});
}
Value strPartition(Context&, const Value& self, Args& args) { return partitionWith(self, args, false); }
Value strRpartition(Context&, const Value& self, Args& args) { return partitionWith(self, args, true); }

Value strRemoveprefix(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("removeprefix", {"prefix"}, p);
  const std::string& s = self.asString();
  const std::string& a = textOf(p[0], "removeprefix").asString();
  // An empty prefix leaves the text as it is.
  return s.compare(0, a.size(), a) == 0 ? sameSafety(self, s.substr(a.size())) : self;
}

Value strRemovesuffix(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("removesuffix", {"suffix"}, p);
  const std::string& s = self.asString();
  const std::string& a = textOf(p[0], "removesuffix").asString();
  // An empty suffix leaves the receiver unchanged.
  bool has = !a.empty() && s.size() >= a.size() && s.compare(s.size() - a.size(), a.size(), a) == 0;
  return has ? sameSafety(self, s.substr(0, s.size() - a.size())) : self;
}

Value strExpandtabs(Context&, const Value& self, Args& args) {
  Value p[1] = {Value(8)};
  args.bind("expandtabs", {"tabsize"}, p);
  std::int64_t tab = intArg(p[0], "expandtabs");
  std::string out;
  std::size_t column = 0;
  for (char32_t c : text::decode(self.asString())) {
    if (c == '\t') {
      if (tab > 0) {
        // A tab advances to the next multiple of the tab size: at column 3 with size 8 it adds 5
        // spaces. A size of 0 or less drops tabs.
        std::size_t n = static_cast<std::size_t>(tab) - column % static_cast<std::size_t>(tab);
        out.append(n, ' ');
        column += n;
      }
    } else {
      text::appendCodePoint(out, c);
      // Columns are counted in code points and reset by a line break.
      column = (c == '\n' || c == '\r') ? 0 : column + 1;
    }
  }
  return sameSafety(self, std::move(out));
}

Value strFormat(Context&, const Value& self, Args& args) {
  // The receiver's safety is passed on to the formatter along with the arguments.
  return sameSafety(self, jinja::strFormat(self.asString(), args, self.isSafe()));
}

Value strFormatMap(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("format_map", {"mapping"}, p);
  if (!p[0].isDict()) raise("format_map() argument must be a mapping");
  Args named;
  // Each dict entry becomes a keyword argument named by its key's text.
  for (const auto& [k, v] : p[0].asDict()) named.keywords.emplace_back(k.str(), v);
  return sameSafety(self, jinja::strFormat(self.asString(), named, self.isSafe()));
}

// ---- list and tuple

std::size_t indexOf(const List& items, const Value& x, const char* what) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (equals(items[i], x)) return i;
  }
  // The error names the value's repr and whether the receiver is a list or a tuple.
  raise(x.repr() + " is not in " + what);
}

Value seqIndex(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("index", {"value"}, p);
  return Value(static_cast<std::int64_t>(indexOf(self.asList(), p[0], self.isList() ? "list" : "tuple")));
}

Value seqCount(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("count", {"value"}, p);
  const List& items = self.asList();
  return Value(static_cast<std::int64_t>(std::count_if(items.begin(), items.end(), [&](const Value& v) { return equals(v, p[0]); })));
}

Value listAppend(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("append", {"object"}, p);
  // Changes the receiver's list in place and returns None, like Python's list methods.
  self.asList().push_back(p[0]);
  return Value::none();
}

Value listExtend(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("extend", {"iterable"}, p);
  List more = iterate(p[0]);
  self.asList().insert(self.asList().end(), more.begin(), more.end());
  return Value::none();
}

Value listInsert(Context&, const Value& self, Args& args) {
  Value p[2];
  args.bind("insert", {"index", "object"}, p);
  List& items = self.asList();
  auto n = static_cast<std::int64_t>(items.size());
  std::int64_t i = intArg(p[0], "insert");
  // Negatives count from the end, then the index is clamped: with 3 items, insert(-10, x) puts x
  // first and insert(10, x) puts it last.
  if (i < 0) i += n;
  i = std::clamp<std::int64_t>(i, 0, n);
  items.insert(items.begin() + i, p[1]);
  return Value::none();
}

Value listPop(Context&, const Value& self, Args& args) {
  Value p[1] = {Value(-1)};
  args.bind("pop", {"index"}, p);
  List& items = self.asList();
  if (items.empty()) raise("pop from empty list");
  auto n = static_cast<std::int64_t>(items.size());
  std::int64_t i = intArg(p[0], "pop");
  if (i < 0) i += n;
  // Unlike insert, pop does not clamp: with 3 items, pop(-4) gives -1 after adjustment and raises.
  if (i < 0 || i >= n) raise("pop index out of range");
  Value v = items[static_cast<std::size_t>(i)];
  items.erase(items.begin() + i);
  return v;
}

Value listRemove(Context&, const Value& self, Args& args) {
  Value p[1];
  args.bind("remove", {"value"}, p);
  List& items = self.asList();
  // Removes the first equal item; indexOf raises when there is none.
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(indexOf(items, p[0], "list")));
  return Value::none();
}

Value listReverse(Context&, const Value& self, Args& args) {
  args.bind("reverse", {}, nullptr);
  std::reverse(self.asList().begin(), self.asList().end());
  return Value::none();
}

Value listSort(Context&, const Value& self, Args& args) {
  Value p[2] = {Value::none(), Value(false)};
  args.bind("sort", {"key", "reverse"}, p);
  if (!p[0].isNone()) raise("sort(): a key function is not supported; use the sort filter");
  // The list serves as its own keys, so items are ordered by their values.
  List keys = self.asList();
  sortByKeys(self.asList(), keys, p[1].truthy());
  return Value::none();
}

Value listCopy(Context&, const Value& self, Args& args) {
  args.bind("copy", {}, nullptr);
  return Value::list(self.asList());
}

Value listClear(Context&, const Value& self, Args& args) {
  args.bind("clear", {}, nullptr);
  self.asList().clear();
  return Value::none();
}

// ---- dict

Value dictItems(Context&, const Value& self, Args& args) {
  args.bind("items", {}, nullptr);
  List items;
  items.reserve(self.asDict().size());
  // Each entry becomes a (key, value) tuple, in the dict's iteration order.
  for (const auto& [k, v] : self.asDict()) items.push_back(Value::tuple({k, v}));
  return Value::list(std::move(items));
}

Value dictKeys(Context&, const Value& self, Args& args) {
  args.bind("keys", {}, nullptr);
  List keys;
  for (const auto& [k, v] : self.asDict()) keys.push_back(k);
  return Value::list(std::move(keys));
}

Value dictValues(Context&, const Value& self, Args& args) {
  args.bind("values", {}, nullptr);
  List values;
  for (const auto& [k, v] : self.asDict()) values.push_back(v);
  return Value::list(std::move(values));
}

Value dictGet(Context&, const Value& self, Args& args) {
  Value p[2] = {Value(), Value::none()};
  args.bind("get", {"key", "default"}, p);
  const Value* v = self.asDict().find(p[0]);
  // A missing key gives the default, which is None when none was passed.
  return v ? *v : p[1];
}

Value dictPop(Context&, const Value& self, Args& args) {
  Value p[2];
  args.bind("pop", {"key", "default"}, p);
  Dict& d = self.asDict();
  if (const Value* v = d.find(p[0])) {
    Value out = *v;
    d.erase(p[0]);
    return out;
  }
  // Without a default, a missing key raises with the key's repr, as Python's KeyError does.
  if (args.size() < 2) raise(p[0].repr());
  return p[1];
}

Value dictSetdefault(Context&, const Value& self, Args& args) {
  Value p[2] = {Value(), Value::none()};
  args.bind("setdefault", {"key", "default"}, p);
  Dict& d = self.asDict();
  // An existing key keeps its value; only a missing key is set to the default.
  if (const Value* v = d.find(p[0])) return *v;
  d.set(p[0], p[1]);
  return p[1];
}

Value dictUpdate(Context&, const Value& self, Args& args) {
  updateDict(self.asDict(), args, "update");
  return Value::none();
}

Value dictCopy(Context&, const Value& self, Args& args) {
  args.bind("copy", {}, nullptr);
  Dict d;
  // A new Dict filled with the same pairs, so adding or removing keys on the copy leaves the
  // receiver as it was.
  for (const auto& [k, v] : self.asDict()) d.set(k, v);
  return Value::dict(std::move(d));
}

Value dictClear(Context&, const Value& self, Args& args) {
  args.bind("clear", {}, nullptr);
  self.asDict().clear();
  return Value::none();
}

Value dictPopitem(Context&, const Value& self, Args& args) {
  args.bind("popitem", {}, nullptr);
  Dict& d = self.asDict();
  if (d.empty()) raise("'popitem(): dictionary is empty'");
  // The last entry is taken, so repeated calls remove entries in reverse order.
  auto [k, v] = d.entries().back();
  d.erase(k);
  return Value::tuple({k, v});
}

// Each table sorted by name for the binary search below.
constexpr std::array kStrMethods = {
    Method{"capitalize", caseMethod<text::capitalize>},
    Method{"casefold", caseMethod<text::lower>},
    Method{"center", strPad<text::center>},
    Method{"count", strSearch<Search::Count>},
    Method{"endswith", strEndswith},
    Method{"expandtabs", strExpandtabs},
    Method{"find", strSearch<Search::Find>},
    Method{"format", strFormat},
    Method{"format_map", strFormatMap},
    Method{"index", strSearch<Search::Index>},
    Method{"isalnum", strAll<text::isAlnum>},
    Method{"isalpha", strAll<text::isAlpha>},
    Method{"isdecimal", strAll<text::isDecimal>},
    Method{"isdigit", strAll<text::isDigit>},
    Method{"islower", strIslower},
    Method{"isnumeric", strAll<text::isNumeric>},
    Method{"isspace", strAll<text::isSpace>},
    Method{"istitle", strIstitle},
    Method{"isupper", strIsupper},
    Method{"join", strJoin},
    Method{"ljust", strPad<text::ljust>},
    Method{"lower", caseMethod<text::lower>},
    Method{"lstrip", strLstrip},
    Method{"partition", strPartition},
    Method{"removeprefix", strRemoveprefix},
    Method{"removesuffix", strRemovesuffix},
    Method{"replace", strReplace},
    Method{"rfind", strSearch<Search::RFind>},
    Method{"rindex", strSearch<Search::RIndex>},
    Method{"rjust", strPad<text::rjust>},
    Method{"rpartition", strRpartition},
    Method{"rsplit", strRsplit},
    Method{"rstrip", strRstrip},
    Method{"split", strSplit},
    Method{"splitlines", strSplitlines},
    Method{"startswith", strStartswith},
    Method{"strip", strStrip},
    Method{"swapcase", caseMethod<text::swapCase>},
    Method{"title", caseMethod<text::title>},
    Method{"upper", caseMethod<text::upper>},
    Method{"zfill", strZfill},
};

// Tables must stay sorted by name; the static_assert below enforces it.
constexpr std::array kListMethods = {
    Method{"append", listAppend}, Method{"clear", listClear},     Method{"copy", listCopy},
    Method{"count", seqCount},    Method{"extend", listExtend},   Method{"index", seqIndex},
    Method{"insert", listInsert}, Method{"pop", listPop},         Method{"remove", listRemove},
    Method{"reverse", listReverse}, Method{"sort", listSort},
};

constexpr std::array kTupleMethods = {Method{"count", seqCount}, Method{"index", seqIndex}};

constexpr std::array kDictMethods = {
    Method{"clear", dictClear}, Method{"copy", dictCopy},       Method{"get", dictGet},
    Method{"items", dictItems}, Method{"keys", dictKeys},       Method{"pop", dictPop},
    Method{"popitem", dictPopitem}, Method{"setdefault", dictSetdefault}, Method{"update", dictUpdate},
    Method{"values", dictValues},
};

template <class Table>
constexpr bool sortedByName(const Table& table) {
  // The strict < check also rejects duplicate names.
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (!(table[i - 1].name < table[i].name)) return false;
  }
  return true;
}
static_assert(sortedByName(kStrMethods) && sortedByName(kListMethods) && sortedByName(kTupleMethods) &&
                  sortedByName(kDictMethods),
              "method tables must stay sorted by name");

template <class Table>
const Method* findIn(const Table& table, std::string_view name) {
  // lower_bound relies on sorted order; the equality test turns the nearest name into an exact
  // match or nullptr.
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Method& m, std::string_view n) { return m.name < n; });
  return (it != table.end() && it->name == name) ? &*it : nullptr;
}

// Reading a dict's key as an attribute is the common case and names no method: a switch on
// the length leaves at most two compares before the table is searched.
constexpr bool mayNameDictMethod(std::string_view n) {
  // Lengths without a dict method return false at once, so most attribute reads skip the table
  // search.
  switch (n.size()) {
    case 3:
      return n == "get" || n == "pop";
    case 4:
      return n == "copy" || n == "keys";
    case 5:
      return n == "clear" || n == "items";
    case 6:
      return n == "update" || n == "values";
    case 7:
      return n == "popitem";
    case 10:
      return n == "setdefault";
    default:
      return false;
  }
}

// Checked at compile time so that a dict method added to the table cannot be hidden by the length
// switch.
constexpr bool dictMethodsAllNamed() {
  for (const Method& m : kDictMethods) {
    if (!mayNameDictMethod(m.name)) return false;
  }
  return true;
}
static_assert(dictMethodsAllNamed(), "mayNameDictMethod must know every dict method");

}  // namespace

// Only str, list, tuple and dict receivers have methods; other kinds and unknown names give
// nullptr.
const Method* findMethod(const Value& self, std::string_view name) {
  switch (self.kind()) {
    case Value::Kind::Str:
      return findIn(kStrMethods, name);
    case Value::Kind::List:
      return findIn(kListMethods, name);
    case Value::Kind::Tuple:
      return findIn(kTupleMethods, name);
    case Value::Kind::Dict:
      // A dict's own keys used as attributes reach the table only when the name could be a method
      // name.
      return mayNameDictMethod(name) ? findIn(kDictMethods, name) : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace kiln::jinja
