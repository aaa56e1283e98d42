// Global functions that every template sees unless its context shadows them: range, dict,
// lipsum, cycler, joiner and namespace.

#include <cmath>
#include <memory>
#include <random>

#include "jinja/builtins.h"
#include "jinja/filter_support.h"
#include "jinja/text_ops.h"

namespace kiln::jinja {

namespace {

// The word pool for lipsum, split on whitespace at each call.
constexpr std::string_view kLoremWords =
    "a ac accumsan ad adipiscing aenean aliquam aliquet amet ante aptent arcu at auctor augue "
    "bibendum blandit class commodo condimentum congue consectetuer consequat conubia convallis "
    "cras cubilia cum curabitur curae cursus dapibus diam dictum dictumst dignissim dis dolor "
    "donec dui duis egestas eget eleifend elementum elit enim erat eros est et etiam eu euismod "
    "facilisi facilisis fames faucibus felis fermentum feugiat fringilla fusce gravida habitant "
    "habitasse hac hendrerit hymenaeos iaculis id imperdiet in inceptos integer interdum ipsum "
    "justo lacinia lacus laoreet lectus leo libero ligula litora lobortis lorem luctus maecenas "
    "magna magnis malesuada massa mattis mauris metus mi molestie mollis montes morbi mus nam "
    "nascetur natoque nec neque netus nibh nisi nisl non nonummy nostra nulla nullam nunc odio "
    "orci ornare parturient pede pellentesque penatibus per pharetra phasellus placerat platea "
    "porta porttitor posuere potenti praesent pretium primis proin pulvinar purus quam quis "
    "quisque rhoncus ridiculus risus rutrum sagittis sapien scelerisque sed sem semper senectus "
    "sit sociis sociosqu sodales sollicitudin suscipit suspendisse taciti tellus tempor tempus "
    "tincidunt torquent tortor tristique turpis ullamcorper ultrices ultricies urna ut varius "
    "vehicula vel velit venenatis vestibulum vitae vivamus viverra volutpat vulputate";

// range([start,] stop[, step]). Whole floats count as integers: numbers from the host are floats.
Value globalRange(Context&, Args& args, const Value&) {
  if (!args.keywords.empty()) raise("range() takes no keyword arguments");
  const auto& p = args.positional;
  if (p.empty() || p.size() > 3) raise("range expected 1 to 3 arguments, got " + std::to_string(p.size()));
  std::int64_t n[3];
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Value& v = p[i];
    // Ints, bools and finite whole floats such as 3.0 are accepted; 3.5 or an infinity raises.
    bool whole = v.isInt() || v.isBool() || (v.isFloat() && std::isfinite(v.asFloat()) && std::trunc(v.asFloat()) == v.asFloat());
    if (!whole) raise("'" + std::string(v.typeName()) + "' object cannot be interpreted as an integer");
    n[i] = intArg(v, "range");
  }
  std::int64_t start = p.size() > 1 ? n[0] : 0;
  std::int64_t stop = p.size() > 1 ? n[1] : n[0];
  std::int64_t step = p.size() > 2 ? n[2] : 1;
  if (step == 0) raise("range() arg 3 must not be zero");
  List items;
  // The step's sign picks the loop's direction. Example: range(10, 0, -3) gives 10, 7, 4, 1, and a
  // start already past stop gives an empty list.
  for (std::int64_t i = start; step > 0 ? i < stop : i > stop; i += step) items.emplace_back(i);
  return Value::list(std::move(items));
}

// dict(mapping_or_pairs, **kwargs)
Value globalDict(Context&, Args& args, const Value&) {
  Dict d;
  updateDict(d, args, "dict");
  return Value::dict(std::move(d));
}

// lipsum(n=5, html=True, min=20, max=100): n paragraphs of min to max-1 random words.
Value globalLipsum(Context&, Args& args, const Value&) {
  Value p[4] = {Value(5), Value(true), Value(20), Value(100)};
  args.bind("generate_lorem_ipsum", {"n", "html", "min", "max"}, p);
  std::int64_t paragraphs = intArg(p[0], "lipsum"), lo = intArg(p[2], "lipsum"), hi = intArg(p[3], "lipsum");
  // Because lo must be below hi, every randrange(lo, hi) draw has a non-empty range.
  if (lo >= hi) raise("empty range for randrange() (" + std::to_string(lo) + ", " + std::to_string(hi) + ")");
  std::vector<std::string> words = text::splitWhitespace(kLoremWords);
  std::random_device seed;
  std::mt19937_64 rng(seed());
  // Mirrors Python's randrange: the result lies in [a, b-1], so each paragraph has min to max-1
  // words.
  auto randrange = [&](std::int64_t a, std::int64_t b) { return std::uniform_int_distribution<std::int64_t>(a, b - 1)(rng); };
  std::vector<std::string> result;
  for (std::int64_t n = 0; n < paragraphs; ++n) {
    bool capitalizeNext = true;
    std::int64_t lastComma = 0, lastFullstop = 0;
    std::string last, paragraph;
    std::int64_t count = randrange(lo, hi);
    for (std::int64_t idx = 0; idx < count; ++idx) {
      std::string word;
      do {
        word = words[static_cast<std::size_t>(randrange(0, static_cast<std::int64_t>(words.size())))];
      } while (word == last);
      last = word;
      if (capitalizeNext) {
        word = text::capitalize(word);
        capitalizeNext = false;
      }
      // A comma comes once the words since the last comma exceed a random 3 to 7. Each comma also
      // moves lastFullstop on by 2, which delays the next full stop.
      if (idx - randrange(3, 8) > lastComma) {
        lastComma = idx;
        lastFullstop += 2;
        word += ",";
      }
      if (idx - randrange(10, 20) > lastFullstop) {
        // A full stop resets both counters to this word and capitalises the next word.
        lastComma = lastFullstop = idx;
        word += ".";
        capitalizeNext = true;
      }
      if (!paragraph.empty()) paragraph += " ";
      paragraph += word;
    }
    // A paragraph never ends on a comma, and it gets a closing '.' unless it already has one.
    if (!paragraph.empty() && paragraph.back() == ',') {
      paragraph.back() = '.';
    } else if (paragraph.empty() || paragraph.back() != '.') {
      paragraph += ".";
    }
    result.push_back(std::move(paragraph));
  }
  std::string out;
  bool html = p[1].truthy();
  for (std::size_t i = 0; i < result.size(); ++i) {
    // In HTML mode each paragraph is escaped, wrapped in <p> and separated by one newline, and the
    // result is markup. Plain text is separated by blank lines.
    if (i) out += html ? "\n" : "\n\n";
    out += html ? "<p>" + escapeHtml(result[i]) + "</p>" : result[i];
  }
  return html ? Value::markup(std::move(out)) : Value(std::move(out));
}

// cycler(*items): next() returns the current item and moves on; current; reset().
class Cycler : public Object, public std::enable_shared_from_this<Cycler> {
 public:
  explicit Cycler(List items) : items_(std::move(items)) {}
  std::string_view typeName() const override { return "Cycler"; }
  Value getAttr(std::string_view name) const override {
    if (name == "current") return items_[pos_];
    if (name == "next" || name == "reset") {
      // getAttr is const, so the cast is needed to hand out a mutable self. The bound next and
      // reset functions share this Cycler's position.
      Value self(std::const_pointer_cast<Cycler>(shared_from_this()));
      return Value(std::make_shared<Function>(std::string(name), name == "next" ? callNext : callReset, self));
    }
    if (name == "items") return Value::list(items_);
    return Value();
  }

 private:
  static Value callNext(Context&, Args& args, const Value& self) {
    args.bind("next", {}, nullptr);
    auto& c = static_cast<Cycler&>(self.asObject());
    Value v = c.items_[c.pos_];
    // globalCycler refuses an empty item list, so the modulo never divides by zero. Example:
    // cycler("odd", "even") gives "odd", "even", "odd" on successive next() calls.
    c.pos_ = (c.pos_ + 1) % c.items_.size();
    return v;
  }
  static Value callReset(Context&, Args& args, const Value& self) {
    args.bind("reset", {}, nullptr);
    static_cast<Cycler&>(self.asObject()).pos_ = 0;
    return Value::none();
  }

  List items_;
  std::size_t pos_ = 0;
};

Value globalCycler(Context&, Args& args, const Value&) {
  if (!args.keywords.empty()) raise("cycler() takes no keyword arguments");
  if (args.positional.empty()) raise("at least one item has to be provided");
  // Created with make_shared, so the shared_from_this call in getAttr has an owner to share.
  return Value(std::make_shared<Cycler>(args.positional));
}

// joiner(sep=", "): "" on the first call, the separator on every later one.
class Joiner : public Object {
 public:
  explicit Joiner(Value sep) : sep_(std::move(sep)) {}
  std::string_view typeName() const override { return "Joiner"; }
  bool callable() const override { return true; }
  Value call(Context&, Args& args) override {
    args.bind("joiner", {}, nullptr);
    // Each Joiner keeps its own flag, so each joiner() call starts over. Example: joiner("|")
    // gives "", "|", "|".
    if (!used_) {
      used_ = true;
      return Value("");
    }
    return sep_;
  }

 private:
  Value sep_;
  bool used_ = false;
};

Value globalJoiner(Context&, Args& args, const Value&) {
  Value p[1] = {Value(", ")};
  args.bind("joiner", {"sep"}, p);
  return Value(std::make_shared<Joiner>(p[0]));
}

// namespace(mapping_or_pairs, **attrs): an object whose attributes `{% set ns.x = ... %}` may assign.
class Namespace : public Object {
 public:
  explicit Namespace(Value attrs) : attrs_(std::move(attrs)) {}
  std::string_view typeName() const override { return "Namespace"; }
  Value getAttr(std::string_view name) const override {
    // A missing attribute yields an empty Value.
    const Value* v = attrs_.asDict().find(name);
    return v ? *v : Value();
  }
  bool setAttr(std::string_view name, Value value) override {
    // Every assignment succeeds, adding or overwriting the key in the dict that globalDict built.
    attrs_.asDict().set(Value(name), std::move(value));
    return true;
  }
  std::string repr() const override { return "<Namespace " + attrs_.repr() + ">"; }

 private:
  Value attrs_;
};

Value globalNamespace(Context& ctx, Args& args, const Value& bound) {
  return Value(std::make_shared<Namespace>(globalDict(ctx, args, bound)));
}

}  // namespace

Value findGlobal(std::string_view name) {
  static constexpr std::pair<std::string_view, Function::Fn> kGlobals[] = {
      {"cycler", globalCycler}, {"dict", globalDict},           {"joiner", globalJoiner},
      {"lipsum", globalLipsum}, {"namespace", globalNamespace}, {"range", globalRange},
  };
  for (const auto& [n, fn] : kGlobals) {
    // A linear scan over the six names that builds a new Function on every lookup; an unknown name
    // yields an empty Value.
    if (n == name) return Value(std::make_shared<Function>(std::string(n), fn));
  }
  return Value();
}

}  // namespace kiln::jinja
