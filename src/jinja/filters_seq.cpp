// Filters over sequences and mappings: ordering, grouping, picking and aggregating.

#include <algorithm>
#include <random>

#include "jinja/filter_list.h"
#include "jinja/filter_support.h"
#include "jinja/ops.h"

namespace kiln::jinja::filters {

namespace {

// Comparison keys pass through ignoreCase unless case-sensitive comparison was asked for. Only the
// keys are folded; the filters that use this still return the original items in their own
// spelling.
Value caseKey(const Value& v, bool caseSensitive) { return caseSensitive ? v : ignoreCase(v); }

// Jinja2's min and max: the first item whose key is smallest (or largest).
Value extreme(const Value& input, Args& args, const char* name, int sign) {
  // bind fills the array in the order of the name list: case_sensitive defaults to false and
  // attribute to an empty Value.
  Value p[2] = {Value(false), Value()};
  args.bind(name, {"case_sensitive", "attribute"}, p);
  List items = iterate(input);
  // An empty input yields an empty Value rather than raising.
  if (items.empty()) return Value();
  AttributePath path(p[1]);
  bool caseSensitive = p[0].truthy();
  std::size_t best = 0;
  Value bestKey = caseKey(path.get(items[0]), caseSensitive);
  for (std::size_t i = 1; i < items.size(); ++i) {
    Value key = caseKey(path.get(items[i]), caseSensitive);
    // The comparison is strict, so a tie keeps the earlier item. With sign -1 (min) an item wins
    // only when its key is strictly smaller. Example: max of [3, 5, 5] picks index 1.
    if (compare(key, bestKey) * sign > 0) {
      best = i;
      bestKey = key;
    }
  }
  // Returns the item, not its folded key: min of ["b", "A"] without case sensitivity gives "A".
  return items[best];
}

// select/reject/selectattr/rejectattr: `keep` says whether a passing item stays.
Value selectOrReject(Context& ctx, const Value& input, Args& args, bool keep, bool byAttribute) {
  // Falsy input returns an empty list before any argument is checked, so a missing attribute name
  // is not reported in that case.
  if (!input.truthy()) return Value::list();
  std::size_t off = 0;
  AttributePath path;
  if (byAttribute) {
    if (args.positional.empty()) raise("Missing parameter for attribute name");
    // In the attribute forms the first positional is the attribute path, and off moves the test
    // name to index 1.
    path = AttributePath(args.positional[0]);
    off = 1;
  }
  // With no test name, each subject's own truthiness decides.
  bool haveTest = args.positional.size() > off;
  std::string testName = haveTest ? args.positional[off].str() : std::string();
  Args testArgs;
  if (haveTest) {
    // The positionals after the test name become the test's own arguments, and every keyword is
    // forwarded to the test.
    testArgs.positional.assign(args.positional.begin() + static_cast<std::ptrdiff_t>(off) + 1, args.positional.end());
    testArgs.keywords = args.keywords;
  }
  List out;
  for (const auto& item : iterate(input)) {
    Value subject = path.get(item);
    bool passed;
    if (haveTest) {
      // applyTest takes a mutable Args, so each item gets a fresh copy and no call can change the
      // arguments the next item sees.
      Args a = testArgs;
      passed = ctx.applyTest(testName, subject, a);
    } else {
      passed = subject.truthy();
    }
    // select keeps items whose test passed; reject (keep false) keeps the ones that failed.
    if (passed == keep) out.push_back(item);
  }
  return Value::list(std::move(out));
}

}  // namespace

Value attr(Context&, const Value& input, Args& args) {
  Value p[1];
  args.bind("attr", {"name"}, p);
  std::string name = p[0].str();
  // Only real attributes count here, never items: a dict's keys are not its attributes.
  if (input.isObject()) return input.asObject().getAttr(name);
  if (auto m = getMethod(input, name)) return *m;
  return Value();
}

Value batch(Context&, const Value& input, Args& args) {
  Value p[2] = {Value(), Value::none()};
  args.bind("batch", {"linecount", "fill_with"}, p);
  std::int64_t size = intArg(p[0], "batch");
  if (size <= 0) raise("batch: linecount must be positive");
  List rows, row;
  for (auto& item : iterate(input)) {
    // A full row is flushed only when the next item arrives, so the final row is always handled
    // after the loop. Example: [1,2,3,4,5] with linecount 2 gives [[1,2],[3,4],[5]].
    if (static_cast<std::int64_t>(row.size()) == size) {
      rows.push_back(Value::list(std::move(row)));
      row.clear();
    }
    row.push_back(item);
  }
  if (!row.empty()) {
    // A none fill_with means no padding. With fill_with 0 the example's last row becomes [5,0].
    if (!p[1].isNone()) {
      while (static_cast<std::int64_t>(row.size()) < size) row.push_back(p[1]);
    }
    rows.push_back(Value::list(std::move(row)));
  }
  return Value::list(std::move(rows));
}

Value dictsort(Context&, const Value& input, Args& args) {
  Value p[3] = {Value(false), Value("key"), Value(false)};
  args.bind("dictsort", {"case_sensitive", "by", "reverse"}, p);
  if (!input.isDict()) raise("dictsort: expected a mapping, got '" + std::string(input.typeName()) + "'");
  std::string by = p[1].str();
  if (by != "key" && by != "value") raise("You can only sort by either \"key\" or \"value\"");
  // pos chooses which half of each pair feeds the sort key: 0 for the key, 1 for the value.
  std::size_t pos = by == "key" ? 0 : 1;
  List pairs, keys;
  for (const auto& [k, v] : input.asDict()) {
    pairs.push_back(Value::tuple({k, v}));
    // keys stays parallel to pairs, index by index, so sortByKeys can order the pairs by these
    // keys. By default (case_sensitive false) the keys are case-folded.
    keys.push_back(caseKey(pos == 0 ? k : v, p[0].truthy()));
  }
  sortByKeys(pairs, keys, p[2].truthy());
  return Value::list(std::move(pairs));
}

Value first(Context&, const Value& input, Args& args) {
  args.bind("first", {}, nullptr);
  // Sequences are read directly; any other iterable is first materialised by iterate. Empty input
  // gives an empty Value.
  if (input.isSequence()) return input.asList().empty() ? Value() : input.asList().front();
  List items = iterate(input);
  return items.empty() ? Value() : items.front();
}

Value last(Context&, const Value& input, Args& args) {
  args.bind("last", {}, nullptr);
  if (input.isSequence()) return input.asList().empty() ? Value() : input.asList().back();
  List items = iterate(input);
  return items.empty() ? Value() : items.back();
}

Value groupby(Context&, const Value& input, Args& args) {
  Value p[3] = {Value(), Value::none(), Value(false)};
  args.bind("groupby", {"attribute", "default", "case_sensitive"}, p);
  AttributePath path(p[0]);
  // A none default means no fallback at all, signalled by a null pointer to path.get.
  const Value* fallback = p[1].isNone() ? nullptr : &p[1];
  bool caseSensitive = p[2].truthy();
  List items = iterate(input);
  List keys;
  for (const auto& item : items) keys.push_back(caseKey(path.get(item, fallback), caseSensitive));
  sortByKeys(items, keys, false);
  List sortedKeys;
  // The keys are rebuilt from the reordered items so that sortedKeys lines up with items index by
  // index.
  for (const auto& item : items) sortedKeys.push_back(caseKey(path.get(item, fallback), caseSensitive));
  List groups;
  for (std::size_t i = 0; i < items.size();) {
    std::size_t j = i + 1;
    while (j < items.size() && equals(sortedKeys[j], sortedKeys[i])) ++j;
    List members(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(j));
    // Case-insensitive groups are named by their first member's own spelling.
    Value grouper = caseSensitive ? sortedKeys[i] : path.get(items[i], fallback);
    groups.push_back(Value::tuple({grouper, Value::list(std::move(members))}));
    i = j;
  }
  return Value::list(std::move(groups));
}

Value items(Context&, const Value& input, Args& args) {
  args.bind("items", {}, nullptr);
  // Undefined input yields an empty list; any other non-mapping raises.
  if (input.isUndefined()) return Value::list();
  if (!input.isDict()) raise("Can only get item pairs from a mapping.");
  List out;
  for (const auto& [k, v] : input.asDict()) out.push_back(Value::tuple({k, v}));
  return Value::list(std::move(out));
}

Value join(Context& ctx, const Value& input, Args& args) {
  Value p[2] = {Value(""), Value()};
  args.bind("join", {"d", "attribute"}, p);
  AttributePath path(p[1]);
  List parts;
  for (const auto& item : iterate(input)) parts.push_back(path.get(item));
  const Value& sep = p[0];
  bool escaping = false;
  if (ctx.autoescape()) {
    // Markup joins escape the plain parts; a plain separator joins plainly unless a part is markup.
    escaping = sep.isSafe();
    // Escaping switches on when the separator or any part is markup. Without autoescape everything
    // is joined raw into a plain string.
    for (const auto& part : parts) escaping = escaping || part.isSafe();
  }
  std::string sepText = sep.str();
  // A plain separator is escaped only in escaping mode. Example: with autoescape, parts "a&b"
  // (plain) and a markup part joined by ", " give "a&amp;b, " followed by the markup part
  // unchanged.
  if (escaping && !sep.isSafe()) sepText = escapeHtml(sepText);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sepText;
    if (escaping && !parts[i].isSafe()) {
      appendEscaped(out, parts[i].str());
    } else {
      parts[i].appendStr(out);
    }
  }
  return escaping ? Value::markup(std::move(out)) : Value(std::move(out));
}

Value length(Context&, const Value& input, Args& args) {
  args.bind("length", {}, nullptr);
  return Value(static_cast<std::int64_t>(jinja::length(input)));
}

Value list(Context&, const Value& input, Args& args) {
  args.bind("list", {}, nullptr);
  return Value::list(iterate(input));
}

Value map(Context& ctx, const Value& input, Args& args) {
  if (!input.truthy()) return Value::list();
  List out;
  // The attribute form is used only when there are no positionals and an attribute keyword is
  // present. Otherwise the first positional names the filter to apply.
  if (args.positional.empty() && args.keyword("attribute")) {
    Value p[2] = {Value(), Value::none()};
    args.bind("map", {"attribute", "default"}, p);
    AttributePath path(p[0]);
    const Value* fallback = p[1].isNone() ? nullptr : &p[1];
    for (const auto& item : iterate(input)) out.push_back(path.get(item, fallback));
    return Value::list(std::move(out));
  }
  if (args.positional.empty()) raise("map requires a filter argument");
  std::string name = args.positional[0].str();
  Args rest;
  // The remaining positionals and every keyword go to the named filter, copied afresh for each
  // item as in selectOrReject.
  rest.positional.assign(args.positional.begin() + 1, args.positional.end());
  rest.keywords = args.keywords;
  for (const auto& item : iterate(input)) {
    Args a = rest;
    out.push_back(ctx.applyFilter(name, item, a));
  }
  return Value::list(std::move(out));
}

Value max(Context&, const Value& input, Args& args) { return extreme(input, args, "max", 1); }

Value min(Context&, const Value& input, Args& args) { return extreme(input, args, "min", -1); }

Value random(Context&, const Value& input, Args& args) {
  args.bind("random", {}, nullptr);
  List items = iterate(input);
  if (items.empty()) return Value();
  std::random_device seed;
  // Each call seeds a new engine from random_device, so results are not reproducible between
  // calls.
  std::mt19937_64 engine(seed());
  // Because empty input returned earlier, size() - 1 cannot wrap, and the index is uniform over
  // [0, size-1].
  std::uniform_int_distribution<std::size_t> pick(0, items.size() - 1);
  return items[pick(engine)];
}

Value reject(Context& ctx, const Value& input, Args& args) { return selectOrReject(ctx, input, args, false, false); }

Value rejectattr(Context& ctx, const Value& input, Args& args) {
  return selectOrReject(ctx, input, args, false, true);
}

Value reverse(Context&, const Value& input, Args& args) {
  args.bind("reverse", {}, nullptr);
  if (input.isString()) {
    // Strings are reversed by UTF-8 code point rather than by byte, so multi-byte characters stay
    // intact.
    auto chars = utf8Chars(input.asString());
    std::string out;
    out.reserve(input.asString().size());
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out.append(*it);
    return sameSafety(input, std::move(out));
  }
  List items = iterate(input);
  std::reverse(items.begin(), items.end());
  return Value::list(std::move(items));
}

Value select(Context& ctx, const Value& input, Args& args) { return selectOrReject(ctx, input, args, true, false); }

Value selectattr(Context& ctx, const Value& input, Args& args) {
  return selectOrReject(ctx, input, args, true, true);
}

Value slice(Context&, const Value& input, Args& args) {
  Value p[2] = {Value(), Value::none()};
  args.bind("slice", {"slices", "fill_with"}, p);
  std::int64_t slices = intArg(p[0], "slice");
  if (slices <= 0) raise("slice: the number of slices must be positive");
  List seq = iterate(input);
  auto n = static_cast<std::int64_t>(seq.size());
  // The first `extra` slices get one item more. Example: 7 items in 3 slices gives per 2, extra 1.
  // Slice 0 is [0,3), slice 1 is [3,5) and slice 2 is [5,7).
  std::int64_t per = n / slices, extra = n % slices, offset = 0;
  List out;
  for (std::int64_t k = 0; k < slices; ++k) {
    std::int64_t start = offset + k * per;
    // offset counts the longer slices seen so far, shifting every later start and end by one.
    if (k < extra) ++offset;
    std::int64_t end = offset + (k + 1) * per;
    List part(seq.begin() + start, seq.begin() + end);
    // fill_with is added only to the shorter slices (k >= extra) so all slices end equal in
    // length. When the count divides evenly, extra is 0 and every slice gets one fill item.
    if (!p[1].isNone() && k >= extra) part.push_back(p[1]);
    out.push_back(Value::list(std::move(part)));
  }
  return Value::list(std::move(out));
}

Value sort(Context&, const Value& input, Args& args) {
  Value p[3] = {Value(false), Value(false), Value::none()};
  args.bind("sort", {"reverse", "case_sensitive", "attribute"}, p);
  List items = iterate(input);
  auto paths = attributePaths(p[2]);
  bool caseSensitive = p[1].truthy();
  List keys;
  keys.reserve(items.size());
  for (const auto& item : items) {
    List key;
    // Each item's key is a list with one folded value per attribute path, and the whole list is
    // used as the sort key.
    for (const auto& path : paths) key.push_back(caseKey(path.get(item), caseSensitive));
    keys.push_back(Value::list(std::move(key)));
  }
  sortByKeys(items, keys, p[0].truthy());
  return Value::list(std::move(items));
}

Value sum(Context&, const Value& input, Args& args) {
  Value p[2] = {Value::none(), Value(0)};
  args.bind("sum", {"attribute", "start"}, p);
  AttributePath path(p[0]);
  Value total = p[1];
  for (const auto& item : iterate(input)) {
    Value v = path.get(item);
    // A string on either side is refused before add is called. Example: [1, 2] with start 10 gives
    // 13.
    if (v.isString() || total.isString()) raise("unsupported operand type(s) for +: '" + std::string(total.typeName()) +
                                                "' and '" + std::string(v.typeName()) + "'");
    total = add(total, v);
  }
  return total;
}

Value unique(Context&, const Value& input, Args& args) {
  Value p[2] = {Value(false), Value::none()};
  args.bind("unique", {"case_sensitive", "attribute"}, p);
  AttributePath path(p[1]);
  bool caseSensitive = p[0].truthy();
  Dict seen;
  List out;
  for (const auto& item : iterate(input)) {
    Value key = caseKey(path.get(item), caseSensitive);
    // seen is a Dict used as a set of folded keys, so only the first occurrence is kept, in its
    // own spelling. Example: ["a", "A", "b"] gives ["a", "b"].
    if (seen.find(key)) continue;
    seen.set(key, Value(true));
    out.push_back(item);
  }
  return Value::list(std::move(out));
}

}  // namespace kiln::jinja::filters
