/*
 * Renders a compiled template tree to a string by walking its statements and evaluating its
 * expressions, with Jinja-style scopes, inheritance, blocks, includes, imports, macros and loops.
 * renderTemplate builds a Renderer, whose renderPage wraps the page in a TemplateRun; runTemplate
 * then walks the template's parent chain, sending each statement through exec/execNode and each
 * expression through eval. The Renderer holds the current output string, scope Frame, TemplateRun,
 * block, error location and the suppression and autoescape flags as shared state, and every nested
 * construct swaps these in and restores them with a Saved guard. Macros, loop objects, block
 * references, `self` and modules are Objects that call back into the Renderer through the Context
 * they are handed. The first TemplateError to leave a statement is wrapped once in a LocatedError
 * naming its template and line, and outer handlers rethrow it unchanged.
 */
#include "jinja/renderer.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "jinja/builtins.h"
#include "jinja/loader.h"
#include "jinja/ops.h"
#include "util/path.h"

namespace kiln::jinja::detail {

namespace {

// Macro calls, includes, imports, blocks and recursive loops nest at most this deep, so runaway
// recursion ends in an error instead of exhausting the stack.
constexpr int kMaxDepth = 150;

// Whatever the nesting, rendering stops with an error while this much of the thread's stack is left.
constexpr std::size_t kStackReserve = 256 * 1024;

// The lowest address the renderer's recursion may reach on this thread, or null when unknown.
const char* stackLowWater() {
  pthread_attr_t attr;
  // When the thread's attributes cannot be read, the limit stays unknown and only the kMaxDepth
  // counter bounds recursion.
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* addr = nullptr;
  std::size_t size = 0;
  const char* low = nullptr;
  // pthread_attr_getstack reports the lowest address and the size, and checkStack treats the stack
  // as growing toward lower addresses, so the limit is kStackReserve above the bottom. For
  // example, with an 8 MiB stack the limit is addr + 256 KiB. A stack no larger than twice the
  // reserve gets no limit (null).
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 2 * kStackReserve) {
    low = static_cast<const char*>(addr) + kStackReserve;
  }
  // Attributes filled by pthread_getattr_np must be destroyed, on the path that read the stack and
  // on the one that did not.
  pthread_attr_destroy(&attr);
  return low;
}

// An error that already names its template and line.
class LocatedError : public TemplateError {
 public:
  using TemplateError::TemplateError;
};

// The render context's names, converted to Values on first use. A context the render owns
// gives its entries up to the conversion instead of having them copied.
class ContextVars {
 public:
  // Selected for a const map: each value is converted from a copy, and the host map is left
  // untouched.
  explicit ContextVars(const values::HostMap& map) : map_(map) {}
  // Selected for a mutable map: values are moved out of the map as they are converted.
  explicit ContextVars(values::HostMap& map) : map_(map), owned_(&map) {}

  // The cache is searched first, so each name is converted at most once. This matters in owned
  // mode, where the host entry is left moved-from after its first use. The returned pointer points
  // into cache_, which a later find may reallocate, so callers copy the Value at once, as lookup
  // does. A name missing from the map gives null and is not cached.
  const Value* find(std::string_view name) {
    for (auto& [k, v] : cache_) {
      if (k == name) return &v;
    }
    if (owned_) {
      auto it = owned_->find(name);
      if (it == owned_->end()) return nullptr;
      cache_.emplace_back(it->first, Value::fromHost(std::move(it->second)));
    } else {
      auto it = map_.find(name);
      if (it == map_.end()) return nullptr;
      cache_.emplace_back(it->first, Value::fromHost(it->second));
    }
    return &cache_.back().second;
  }

 private:
  const values::HostMap& map_;
  values::HostMap* owned_ = nullptr;  // the same map, when the render owns it
  std::vector<std::pair<std::string_view, Value>> cache_;
};

// A scope of local variables. Names are views into template sources, which outlive the render.
struct Frame {
  // Lookup follows parent links outward. A shared parent lets macros, loop objects and nested
  // scopes keep an enclosing scope alive.
  std::shared_ptr<Frame> parent;
  // Scopes are small, so a linear vector keeps insertion order and needs no hashing.
  std::vector<std::pair<std::string_view, Value>> vars;
  ContextVars* context = nullptr;  // the render context, below this frame's own names

  // Searches only this frame's own names. Parents and the context are searched by
  // Renderer::lookup.
  Value* find(std::string_view name) {
    for (auto& [k, v] : vars) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  // Overwrites a name already in this frame, or else adds it here. It never writes to a parent, so
  // an assignment in an inner scope shadows an outer variable instead of changing it.
  void set(std::string_view name, Value v) {
    if (Value* slot = find(name)) {
      *slot = std::move(v);
    } else {
      vars.emplace_back(name, std::move(v));
    }
  }
};

using FramePtr = std::shared_ptr<Frame>;

// One definition of a block together with the template that contains it. That template becomes the
// error location while the block renders.
struct BlockDef {
  const BlockNode* node;
  const Compiled* tmpl;
};

// One template being rendered with its parents: the page, or an included or imported file.
struct TemplateRun {
  const Compiled* tmpl;
  std::string baseDir;  // include/import names are resolved against it
  FramePtr root;
  // Set when an `extends` statement executes in the template currently being run. runTemplate
  // clears it before each template of the chain.
  bool extended = false;
  std::vector<std::pair<std::string_view, std::vector<BlockDef>>> blocks;  // child first

  // Visits the template and then each compiled parent, appending every block to the chain of its
  // name, so index 0 holds the most derived definition. For example, if the page and its base both
  // define "content", the chain is [page's, base's]: level 0 renders the page's version and
  // super() (level 1) renders the base's.
  TemplateRun(const Compiled* t, std::string dir, FramePtr r) : tmpl(t), baseDir(std::move(dir)), root(std::move(r)) {
    for (const Compiled* c = t; c; c = c->parent.get()) {
      for (const BlockNode* b : c->blocks) chain(b->name, true)->push_back({b, c});
    }
  }

  // Linear search by name. Only the constructor creates entries; later lookups pass create=false
  // and get null for an unknown block.
  std::vector<BlockDef>* chain(std::string_view name, bool create = false) {
    for (auto& [k, v] : blocks) {
      if (k == name) return &v;
    }
    if (!create) return nullptr;
    blocks.emplace_back(name, std::vector<BlockDef>{});
    return &blocks.back().second;
  }
};

// The block being rendered, for super().
// The block being rendered. `scope` is what its body sees beyond its own names: the call
// site's variables for a scoped block, else the template's top level (null).
struct BlockCtx {
  TemplateRun* run;
  std::string_view name;
  // Index of the rendered definition in the block's chain. super() renders level + 1.
  std::size_t level;
  FramePtr scope;
};

class Renderer;

class Macro : public Object {
 public:
  // The closure is weak because the Macro is stored in the very frame it closes over, and a strong
  // pointer would form a cycle. A call made after that frame is gone raises in callMacro.
  Macro(const MacroDef* def, std::weak_ptr<Frame> closure, TemplateRun* run, bool autoescape)
      : def_(def), closure_(std::move(closure)), run_(run), autoescape_(autoescape) {}

  std::string_view typeName() const override { return "Macro"; }
  bool callable() const override { return true; }
  Value call(Context& ctx, Args& args) override;
  // Exposes the macro's metadata to templates. Any other attribute name gives an undefined Value.
  Value getAttr(std::string_view name) const override {
    if (name == "name") return Value(def_->name);
    if (name == "arguments") {
      List names;
      for (const Param& p : def_->params) names.emplace_back(p.name);
      return Value::tuple(std::move(names));
    }
    if (name == "catch_kwargs") return Value(def_->catchKwargs);
    if (name == "catch_varargs") return Value(def_->catchVarargs);
    if (name == "caller") return Value(def_->catchCaller);
    return Value();
  }
  std::string repr() const override { return "<Macro '" + std::string(def_->name) + "'>"; }

  // Left public so that Renderer::callMacro can read the definition, closure, run and autoescape
  // setting.
  const MacroDef* def_;
  std::weak_ptr<Frame> closure_;
  // The TemplateRun the macro was defined in. A call made from another template still resolves
  // `self`, blocks and include paths against it.
  TemplateRun* run_;
  bool autoescape_;
};

class LoopObject : public Object {
 public:
  std::string_view typeName() const override { return "LoopContext"; }
  // Only a `for ... recursive` loop object may be called, as `loop(items)`.
  bool callable() const override { return node->recursive; }
  Value call(Context& ctx, Args& args) override;
  Value getAttr(std::string_view name) const override;
  std::string repr() const override {
    // Shows the 1-based position, e.g. "<LoopContext 2/5>" for index 1 of five items.
    return "<LoopContext " + std::to_string(index + 1) + "/" + std::to_string(items.size()) + ">";
  }

  // getAttr is const and has only `this`, so this weak self pointer lets it hand LoopMethod a
  // shared pointer. runLoop sets it right after creating the object.
  std::weak_ptr<LoopObject> selfRef;
  // The items after the loop's `if` filter, so length, last, previtem and nextitem count only kept
  // items.
  List items;
  std::size_t index = 0;
  // Zero-based nesting level of recursive `loop(...)` calls. The top-level loop is 0.
  std::int64_t depth0 = 0;
  const ForNode* node = nullptr;
  // The scope that encloses the `for` statement. It is weak, so a loop object kept in a variable
  // does not keep the scope alive, and a recursive call made after it ends raises.
  std::weak_ptr<Frame> outer;
  TemplateRun* run = nullptr;
  // Arguments of the previous `loop.changed(...)` call, compared as a tuple. changedOnce tells
  // whether any call has happened yet.
  Value lastChanged;
  bool changedOnce = false;
};

// `loop.cycle(...)` and `loop.changed(...)` as values.
class LoopMethod : public Object {
 public:
  // Holds the loop strongly, so a `loop.cycle` stored and called later still reads the loop's
  // current index.
  LoopMethod(std::shared_ptr<LoopObject> loop, bool cycle) : loop_(std::move(loop)), cycle_(cycle) {}
  std::string_view typeName() const override { return "method"; }
  bool callable() const override { return true; }
  Value call(Context&, Args& args) override {
    if (!args.keywords.empty()) raise("loop method takes no keyword arguments");
    if (cycle_) {
      if (args.positional.empty()) raise("no items for cycling given");
      // The index picks an argument modulo the count. For example, at index 4,
      // `loop.cycle('a','b','c')` gives 'b' (4 % 3 = 1).
      return args.positional[loop_->index % args.positional.size()];
    }
    // All positional arguments are compared together as one tuple. The first call is always true;
    // after that, a call is true only when the tuple differs from the previous one. For example,
    // calls with 1, 1, 2 give true, false, true.
    Value now = Value::tuple(args.positional);
    if (loop_->changedOnce && equals(now, loop_->lastChanged)) return Value(false);
    loop_->changedOnce = true;
    loop_->lastChanged = std::move(now);
    return Value(true);
  }

 private:
  std::shared_ptr<LoopObject> loop_;
  bool cycle_;
};

Value LoopObject::getAttr(std::string_view name) const {
  auto n = static_cast<std::int64_t>(items.size());
  auto i = static_cast<std::int64_t>(index);
  // Switching on the name's length first narrows each lookup to a few string comparisons.
  switch (name.size()) {
    case 5:
      if (name == "index") return Value(i + 1);
      if (name == "first") return Value(i == 0);
      if (name == "depth") return Value(depth0 + 1);
      if (name == "cycle") {
        return Value(std::make_shared<LoopMethod>(selfRef.lock(), true));
      }
      break;
    case 4:
      // With an empty item list nothing is rendered, since runLoop runs the else body instead, so
      // n - 1 is never compared against on an empty loop.
      if (name == "last") return Value(i == n - 1);
      break;
    case 6:
      if (name == "index0") return Value(i);
      if (name == "length") return Value(n);
      if (name == "depth0") return Value(depth0);
      break;
    case 7:
      if (name == "changed") {
        return Value(std::make_shared<LoopMethod>(selfRef.lock(), false));
      }
      break;
    case 8:
      // Counts down to 1. For example, with three items, index 0 gives revindex 3 and revindex0 2.
      if (name == "revindex") return Value(n - i);
      // Gives undefined on the first item, and nextitem gives undefined on the last.
      if (name == "previtem") return i > 0 ? items[index - 1] : Value();
      if (name == "nextitem") return i + 1 < n ? items[index + 1] : Value();
      break;
    case 9:
      if (name == "revindex0") return Value(n - i - 1);
      break;
    default:
      break;
  }
  // An unknown attribute, or a known length with a non-matching name, gives an undefined Value.
  return Value();
}

// super() inside a block: the next definition up the chain.
class BlockRef : public Object {
 public:
  // Stores the chain level to render and the scope the calling block saw, so super() renders with
  // the same visible variables.
  BlockRef(TemplateRun* run, std::string_view name, std::size_t level, FramePtr scope)
      : run_(run), name_(name), level_(level), scope_(std::move(scope)) {}
  std::string_view typeName() const override { return "BlockReference"; }
  bool callable() const override { return true; }
  Value call(Context& ctx, Args& args) override;

 private:
  TemplateRun* run_;
  std::string_view name_;
  std::size_t level_;
  FramePtr scope_;
};

// `self`: each block of the template as a callable.
class SelfObject : public Object {
 public:
  explicit SelfObject(TemplateRun* run) : run_(run) {}
  std::string_view typeName() const override { return "TemplateReference"; }
  // A name with no block chain gives undefined. Otherwise the result renders the most derived
  // definition (level 0) against the template's top level. The name is taken from the block node,
  // so the stored view points into the template source rather than at the caller's string.
  Value getAttr(std::string_view name) const override {
    auto* chain = run_->chain(name);
    if (!chain) return Value();
    return Value(std::make_shared<BlockRef>(run_, chain->front().node->name, 0, nullptr));
  }

 private:
  TemplateRun* run_;
};

// An imported template: its top-level names, except those starting with "_".
class Module : public Object {
 public:
  // The root frame is held weakly. importTemplate also stores it in keepAlive_, so it lives until
  // the render ends.
  Module(std::weak_ptr<Frame> root, std::string name) : root_(std::move(root)), name_(std::move(name)) {}
  std::string_view typeName() const override { return "TemplateModule"; }
  Value getAttr(std::string_view name) const override {
    // An empty name or any name starting with "_" reads as undefined.
    if (name.empty() || name.front() == '_') return Value();
    auto root = root_.lock();
    if (!root) return Value();
    // Only the imported template's own top-level names are visible. Parents and the context are
    // not searched, so variables a with-context import could see are not exposed through the
    // module.
    Value* v = root->find(name);
    return v ? *v : Value();
  }
  std::string repr() const override { return "<TemplateModule '" + name_ + "'>"; }

 private:
  std::weak_ptr<Frame> root_;
  std::string name_;
};

// Text for messages about an undefined value, from the expression that produced it.
void describeExpr(const Expr* e, std::string& out, int depth = 0) {
  // The depth cap bounds recursion on deeply nested expressions and cuts the text off with "...".
  if (depth > 32) {
    out.append("...");
    return;
  }
  // Builds dotted text from the expression tree. For example, `a.b().c` is an Attr over a Call
  // over an Attr over Name, which produces "a.b().c".
  switch (e->kind) {
    case ExprKind::Name:
      out.append(static_cast<const NameExpr*>(e)->name);
      return;
    case ExprKind::Attr: {
      auto* a = static_cast<const AttrExpr*>(e);
      describeExpr(a->obj, out, depth + 1);
      out.append(".").append(a->name);
      return;
    }
    case ExprKind::Item: {
      auto* i = static_cast<const ItemExpr*>(e);
      describeExpr(i->obj, out, depth + 1);
      out.append("[");
      // Only a constant key is shown, through its repr. Any computed key reads as "...", e.g.
      // `items[i]` becomes "items[...]".
      if (i->key->kind == ExprKind::Const) {
        static_cast<const ConstExpr*>(i->key)->value.appendRepr(out);
      } else {
        out.append("...");
      }
      out.append("]");
      return;
    }
    case ExprKind::Call:
      describeExpr(static_cast<const CallExpr*>(e)->callee, out, depth + 1);
      out.append("()");
      return;
    // Literals, operators and other expression kinds are all described as just "value".
    default:
      out.append("value");
  }
}

// The message takes the form `'user.name' is undefined`.
[[noreturn]] void raiseUndefined(const Expr* e) {
  std::string what;
  describeExpr(e, what);
  raise("'" + what + "' is undefined");
}

// Python's slice index adjustment.
struct SliceRange {
  // The first index, the step and how many elements to take. stop is returned as well, though the
  // callers use only start, step and count.
  std::int64_t start, stop, step, count;
};

SliceRange adjustSlice(std::int64_t len, const Value& startV, const Value& stopV, const Value& stepV) {
  // None and undefined both mean "omitted". Bools count as integers, and any other type raises.
  auto asIndex = [](const Value& v) -> std::optional<std::int64_t> {
    if (v.isUndefined() || v.isNone()) return std::nullopt;
    if (!(v.isInt() || v.isBool())) raise("slice indices must be integers or None");
    return v.asInt();
  };
  std::int64_t step = asIndex(stepV).value_or(1);
  // A zero step cannot advance, so it is rejected before any index is adjusted.
  if (step == 0) raise("slice step cannot be zero");
  // A negative index counts from the end. One still outside the range is clamped to just before
  // the first or last element, depending on the step's direction, so a slice never reads out of
  // bounds.
  auto clamp = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
    if (!v) return dflt;
    std::int64_t i = *v;
    if (i < 0) {
      i += len;
      if (i < 0) i = step < 0 ? -1 : 0;
    } else if (i >= len) {
      i = step < 0 ? len - 1 : len;
    }
    return i;
  };
  // Omitted bounds default to the whole sequence: 0..len going forward, len-1 down to -1 going
  // backward.
  std::int64_t start = clamp(asIndex(startV), step < 0 ? len - 1 : 0);
  std::int64_t stop = clamp(asIndex(stopV), step < 0 ? -1 : len);
  std::int64_t count = 0;
  // Count of the indices start, start+step, ... before stop. For example, len 10, [1:8:3] gives
  // (8-1-1)/3+1 = 3, which takes indices 1, 4 and 7. Going backward, len 5, [::-2] gives start 4
  // and stop -1, so (4+1-1)/2+1 = 3, which takes 4, 2 and 0.
  if (step > 0 && start < stop) count = (stop - start - 1) / step + 1;
  if (step < 0 && stop < start) count = (start - stop - 1) / (-step) + 1;
  return {start, stop, step, count};
}

Value sliceValue(const Value& obj, const Value& start, const Value& stop, const Value& step) {
  // Slicing an undefined value gives undefined instead of raising.
  if (obj.isUndefined()) return Value();
  if (obj.isString()) {
    const std::string& s = obj.asString();
    // Pure ASCII text is sliced by byte. Anything else is split into UTF-8 characters first, so
    // indices count characters and multibyte characters are never cut apart.
    bool ascii = true;
    for (char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    }
    std::string out;
    if (ascii) {
      auto r = adjustSlice(static_cast<std::int64_t>(s.size()), start, stop, step);
      out.reserve(static_cast<std::size_t>(r.count));
      for (std::int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step) out.push_back(s[static_cast<std::size_t>(i)]);
    } else {
      auto chars = utf8Chars(s);
      auto r = adjustSlice(static_cast<std::int64_t>(chars.size()), start, stop, step);
      for (std::int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step) out.append(chars[static_cast<std::size_t>(i)]);
    }
    // A slice of safe markup stays safe, and a slice of plain text stays plain.
    return obj.isSafe() ? Value::markup(std::move(out)) : Value(std::move(out));
  }
  if (obj.isSequence()) {
    const List& l = obj.asList();
    auto r = adjustSlice(static_cast<std::int64_t>(l.size()), start, stop, step);
    List out;
    out.reserve(static_cast<std::size_t>(r.count));
    for (std::int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step) out.push_back(l[static_cast<std::size_t>(i)]);
    // The result keeps the input's kind: a list slices to a list, any other sequence to a tuple.
    return obj.isList() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
  }
  // Slicing any other type raises, naming its type.
  raise("'" + std::string(obj.typeName()) + "' object is not subscriptable");
}

class Renderer : public Context {
 public:
  // Map deduces either a const HostMap or a HostMap, which chooses the ContextVars constructor:
  // copy on first use, or move out.
  template <class Map>
  Renderer(Map& context, const std::string& pageDir) : contextVars_(context), pageDir_(pageDir) {
    // The address of this local marks how deep the stack was when rendering began. checkStack
    // measures the distance from it and never dereferences it.
    char probe;
    stackEntry_ = &probe;
  }

  std::string renderPage(const Compiled& page) {
    std::string out;
    // A size guess of twice the source plus 256 bytes, to cut down reallocations for typical
    // pages.
    out.reserve(page.source.size() * 2 + 256);
    // Output goes into this local string, and nested constructs redirect out_ only temporarily.
    out_ = &out;
    auto root = std::make_shared<Frame>();
    // Only the page's root frame carries the context, so host variables sit below the page's
    // top-level names and above the globals.
    root->context = &contextVars_;
    TemplateRun run(&page, pageDir_, root);
    try {
      runTemplate(run);
    } catch (const LocatedError&) {
      throw;
    } catch (const TemplateError& e) {
      // The Saved guards restore the location fields as the error unwinds, so an error raised
      // outside any statement falls back to the page's name.
      throw LocatedError(locate(locTmpl_ ? locTmpl_->name : page.name, locLine_, e.message()));
    }
    return out;
  }

  // ---- Context

  bool autoescape() const override { return autoescape_; }

  // Resolves a filter by name at call time and raises for an unknown name. FilterExpr nodes in
  // eval instead call the filter that was resolved when the template was compiled.
  Value applyFilter(std::string_view name, const Value& input, Args& args) override {
    const Filter* f = findFilter(name);
    if (!f) raise("No filter named '" + std::string(name) + "'.");
    return f->fn(*this, input, args);
  }

  bool applyTest(std::string_view name, const Value& input, Args& args) override {
    const Test* t = findTest(name);
    if (!t) raise("No test named '" + std::string(name) + "'.");
    return t->fn(*this, input, args);
  }

  // Only Objects that report themselves callable can be called. An undefined callee gets its own
  // message.
  Value call(const Value& callee, Args& args) override {
    if (callee.isObject() && callee.asObject().callable()) return callee.asObject().call(*this, args);
    if (callee.isUndefined()) raise("'value' is undefined and cannot be called");
    raise("'" + std::string(callee.typeName()) + "' object is not callable");
  }

  // ---- entry points for the objects above

  Value callMacro(const Macro& m, Args& args);
  Value renderRecursiveLoop(LoopObject& loop, Args& args);
  Value renderBlockValue(TemplateRun* run, std::string_view name, std::size_t level, FramePtr scope);

 private:
  // Counts nesting of macros, includes, imports, blocks and recursive loops. Passing kMaxDepth
  // raises before any deeper work starts, and the destructor undoes the count on exit, including
  // during unwinding.
  struct Depth {
    Renderer& r;
    explicit Depth(Renderer& renderer) : r(renderer) {
      if (++r.depth_ > kMaxDepth) raise("maximum recursion depth exceeded");
    }
    ~Depth() { --r.depth_; }
  };

  // Saves where output goes and which scope, template and block are current.
  struct Saved {
    Renderer& r;
    std::string* out;
    FramePtr frame;
    TemplateRun* run;
    const BlockCtx* block;
    const Compiled* tmpl;
    std::uint32_t line;
    bool suppressed;
    bool autoescape;
    // Snapshots all eight pieces of render state. The destructor writes them back on every exit
    // path, so an exception inside a nested construct leaves the renderer as the enclosing
    // construct had it.
    explicit Saved(Renderer& renderer)
        : r(renderer),
          out(r.out_),
          frame(r.frame_),
          run(r.run_),
          block(r.block_),
          tmpl(r.locTmpl_),
          line(r.locLine_),
          suppressed(r.suppressed_),
          autoescape(r.autoescape_) {}
    ~Saved() {
      r.out_ = out;
      r.frame_ = std::move(frame);
      r.run_ = run;
      r.block_ = block;
      r.locTmpl_ = tmpl;
      r.locLine_ = line;
      r.suppressed_ = suppressed;
      r.autoescape_ = autoescape;
    }
  };

  // When escaping, captured output is marked safe so that writing it again does not escape it
  // twice.
  Value markupIfEscaping(std::string s) const { return autoescape_ ? Value::markup(std::move(s)) : Value(std::move(s)); }

  // ---- templates and blocks

  void runTemplate(TemplateRun& run) {
    Saved saved(*this);
    run_ = &run;
    // Every template in the chain shares the run's root frame. A child's top-level `set` or macro
    // is therefore visible to its parents.
    frame_ = run.root;
    block_ = nullptr;
    std::string* out = out_;
    // The next template comes from the compiled parent link. The `extends` statement only marks
    // that it ran.
    for (const Compiled* t = run.tmpl; t; t = t->parent.get()) {
      run.extended = false;
      suppressed_ = false;
      locTmpl_ = t;
      // A template with no `extends` is the top of the chain and renders straight to the real
      // output.
      if (t->extendsName.empty()) {
        execBody(t->root);
        break;
      }
      // Only the topmost parent writes: what a child writes before its `extends` is held back
      // and dropped once the `extends` runs (kept when it does not, as in a false `if`).
      std::string before;
      // For example, a child "A{% extends 'base' %}B": "A" goes into `before`; the extends node
      // sets suppressed_, so "B" is dropped; `before` is discarded and the base renders next.
      out_ = &before;
      execBody(t->root);
      out_ = out;
      if (!run.extended) {
        out->append(before);
        break;
      }
    }
  }

  // A block sees the call site's variables only when the block tag that calls it is scoped;
  // super() keeps what the overriding block saw.
  void renderBlock(TemplateRun* run, std::string_view name, std::size_t level, FramePtr scope) {
    // Counts toward kMaxDepth, so a block that calls itself through super() or self ends in an
    // error.
    Depth depth(*this);
    auto* chain = run->chain(name);
    // A level past the end of the chain means super() was called on the least derived definition.
    if (!chain || level >= chain->size()) raise("there is no parent block called '" + std::string(name) + "'.");
    const BlockDef& def = (*chain)[level];
    // A required definition at level 0 means no template overrode it.
    if (def.node->required && level == 0) raise("Required block '" + std::string(name) + "' not found");
    Saved saved(*this);
    auto frame = std::make_shared<Frame>();
    // With no scope, the body sees only its template's top level, through the run's root frame.
    frame->parent = scope ? scope : run->root;
    // block_ points at this local only while the body runs. Saved restores the previous pointer
    // afterwards.
    BlockCtx ctx{run, def.node->name, level, std::move(scope)};
    frame_ = std::move(frame);
    run_ = run;
    block_ = &ctx;
    // Errors in the body report the template that contains this definition, which may be a parent
    // of the page.
    locTmpl_ = def.tmpl;
    suppressed_ = false;
    execBody(def.node->body);
  }

  // ---- statements

  void execBody(Body body) {
    for (const Node* n : body) exec(n);
  }

  // Asking the thread for its stack is costly, so it is done only once a render has gone deep.
  void checkStack() {
    char probe;
    // While fewer than kStackReserve bytes lie between here and the renderer's start, no system
    // call is made.
    if (stackEntry_ - &probe < static_cast<std::ptrdiff_t>(kStackReserve)) return;
    // The thread's stack bounds are asked for at most once per render, then cached.
    if (!stackKnown_) {
      stackLow_ = stackLowWater();
      stackKnown_ = true;
    }
    // When the limit is unknown (null), only the depth counter protects the stack.
    if (stackLow_ && &probe < stackLow_) raise("maximum recursion depth exceeded");
  }

  void exec(const Node* n) {
    // The line is recorded before the statement runs, so both errors and the template loads it
    // triggers report it.
    locLine_ = n->line;
    checkStack();
    try {
      execNode(n);
    } catch (const LocatedError&) {
      throw;
    } catch (const TemplateError& e) {
      // A TemplateError raised directly by this statement gets the current template's name and the
      // statement's line.
      throw LocatedError(locate(locTmpl_ ? locTmpl_->name : "", n->line, e.message()));
    }
  }

  void execNode(const Node* n) {
    switch (n->kind) {
      case NodeKind::Text:
        // Text after `extends` in a child template is skipped.
        if (!suppressed_) out_->append(static_cast<const TextNode*>(n)->text);
        return;
      case NodeKind::Print:
        if (!suppressed_) write(eval(static_cast<const PrintNode*>(n)->expr));
        return;
      case NodeKind::If: {
        auto* node = static_cast<const IfNode*>(n);
        // The first truthy condition wins. If none is true, the otherwise body runs, which may be
        // empty.
        for (const auto& [cond, body] : node->branches) {
          if (eval(cond).truthy()) {
            execBody(body);
            return;
          }
        }
        execBody(node->otherwise);
        return;
      }
      case NodeKind::For:
        execFor(static_cast<const ForNode*>(n));
        return;
      case NodeKind::Set: {
        auto* node = static_cast<const SetNode*>(n);
        // Assignments still run while output is suppressed, so a child's top-level `set` after
        // `extends` lands in the root frame that the parents read.
        assign(*frame_, node->target, eval(node->value));
        return;
      }
      case NodeKind::SetBlock: {
        auto* node = static_cast<const SetBlockNode*>(n);
        // The captured body is in its own scope and is marked safe under autoescape. The optional
        // filter chain receives it as its implicit input.
        Value body = capture(node->body);
        if (node->filter) body = evalWithInput(node->filter, body);
        assign(*frame_, node->target, std::move(body));
        return;
      }
      case NodeKind::Macro: {
        auto* node = static_cast<const MacroNode*>(n);
        // The macro closes over the current frame and is stored in it, which is why Macro holds
        // that frame only weakly.
        frame_->set(node->def.name, Value(std::make_shared<Macro>(&node->def, frame_, run_, autoescape_)));
        return;
      }
      case NodeKind::CallBlock:
        if (!suppressed_) execCallBlock(static_cast<const CallBlockNode*>(n));
        return;
      case NodeKind::FilterBlock: {
        if (suppressed_) return;
        auto* node = static_cast<const FilterBlockNode*>(n);
        write(evalWithInput(node->filter, capture(node->body)));
        return;
      }
      case NodeKind::With: {
        auto* node = static_cast<const WithNode*>(n);
        auto frame = std::make_shared<Frame>();
        frame->parent = frame_;
        // Values are evaluated in the outer scope before the new frame becomes current. For
        // example, in `{% with a=1, b=a %}`, b reads the outer a, not 1.
        for (const auto& [target, value] : node->assigns) assign(*frame, target, eval(value));
        Saved saved(*this);
        frame_ = std::move(frame);
        execBody(node->body);
        return;
      }
      case NodeKind::Autoescape: {
        auto* node = static_cast<const AutoescapeNode*>(n);
        // The flag is evaluated under the outer setting. Saved restores the old setting when the
        // block ends.
        bool on = eval(node->value).truthy();
        Saved saved(*this);
        autoescape_ = on;
        // Like `with`, the block is a scope of its own.
        auto frame = std::make_shared<Frame>();
        frame->parent = frame_;
        frame_ = std::move(frame);
        execBody(node->body);
        return;
      }
      case NodeKind::Block:
        if (!suppressed_) {
          auto* block = static_cast<const BlockNode*>(n);
          // A scoped block receives the current frame, so it can read loop variables and other
          // locals at the call site.
          renderBlock(run_, block->name, 0, block->scoped ? frame_ : nullptr);
        }
        return;
      case NodeKind::Extends:
        if (run_->extended) raise("extended multiple times");
        run_->extended = true;
        // From here on, this template's top level produces no output. Only its assignments, macros
        // and imports still take effect.
        suppressed_ = true;
        return;
      case NodeKind::Include:
        if (!suppressed_) execInclude(static_cast<const IncludeNode*>(n));
        return;
      case NodeKind::Import: {
        auto* node = static_cast<const ImportNode*>(n);
        // The import binds a Module that reads the imported root frame lazily by name.
        auto module = importTemplate(node->name, node->withContext);
        frame_->set(node->alias, Value(std::make_shared<Module>(module.first, module.second)));
        return;
      }
      case NodeKind::FromImport: {
        auto* node = static_cast<const FromImportNode*>(n);
        auto module = importTemplate(node->name, node->withContext);
        for (const auto& [name, alias] : node->names) {
          Value* v = module.first->find(name);
          // Each name is read once from the imported root frame at import time. A name it does not
          // define binds to undefined instead of raising.
          frame_->set(alias, v ? *v : Value());
        }
        return;
      }
    }
  }

  // Renders a body into its own string.
  Value capture(Body body) {
    std::string text;
    {
      Saved saved(*this);
      out_ = &text;
      // Capture clears suppression, so a body captured after `extends` still produces its text for
      // the assignment.
      suppressed_ = false;
      auto frame = std::make_shared<Frame>();
      // The capture gets its own scope, so a `set` inside the body does not leak out.
      frame->parent = frame_;
      frame_ = std::move(frame);
      execBody(body);
    }
    return markupIfEscaping(std::move(text));
  }

  void write(const Value& v) {
    if (v.isString()) {
      // Unsafe text is escaped under autoescape. Safe markup and all text with autoescape off are
      // written as-is.
      if (autoescape_ && !v.isSafe()) {
        appendEscaped(*out_, v.asString());
      } else {
        out_->append(v.asString());
      }
      return;
    }
    if (autoescape_ && !v.isSafe()) {
      // Under autoescape, None prints nothing. Other unsafe non-strings are escaped in their
      // string form.
      if (v.isNone()) return;
      appendEscaped(*out_, v.str());
      return;
    }
    v.appendOutput(*out_);
  }

  void assign(Frame& frame, const Target* t, Value v) {
    switch (t->kind) {
      case Target::Kind::Name:
        frame.set(t->name, std::move(v));
        return;
      case Target::Kind::NsAttr: {
        // The namespace is found by ordinary lookup. setAttr returns false for objects that are
        // not namespaces, and that raises.
        Value ns = lookup(t->name);
        if (!ns.isObject() || !ns.asObject().setAttr(t->attr, std::move(v))) {
          raise("cannot assign attribute on non-namespace object");
        }
        return;
      }
      case Target::Kind::Tuple: {
        // Unpacking needs an exact count. For example, `a, b = [1, 2, 3]` raises "too many values
        // to unpack (expected 2)". Nested targets unpack recursively.
        List items = iterate(v);
        if (items.size() < t->items.size()) {
          raise("not enough values to unpack (expected " + std::to_string(t->items.size()) + ", got " +
                std::to_string(items.size()) + ")");
        }
        if (items.size() > t->items.size()) {
          raise("too many values to unpack (expected " + std::to_string(t->items.size()) + ")");
        }
        for (std::size_t i = 0; i < items.size(); ++i) assign(frame, t->items[i], std::move(items[i]));
        return;
      }
    }
  }

  void execFor(const ForNode* n) {
    Value iterable = eval(n->iter);
    // The iterable is materialised once, so the loop's length, last and nextitem are known before
    // the body runs.
    List items = iterate(iterable);
    runLoop(n, std::move(items), 0, frame_);
  }

  void runLoop(const ForNode* n, List items, std::int64_t depth0, FramePtr outer) {
    // The filter runs on every item before any body does, in a throwaway frame cleared per item.
    // So `for x in [1,2,3,4] if x is even` gives length 2 and indices 1 and 2.
    if (n->filter) {
      List kept;
      auto frame = std::make_shared<Frame>();
      frame->parent = outer;
      Saved saved(*this);
      frame_ = frame;
      for (auto& item : items) {
        frame->vars.clear();
        assign(*frame, n->target, item);
        if (eval(n->filter).truthy()) kept.push_back(std::move(item));
      }
      items = std::move(kept);
    }
    Saved saved(*this);
    // When nothing is left after filtering, the else body runs in a scope over the outer one, with
    // no `loop` variable.
    if (items.empty()) {
      auto frame = std::make_shared<Frame>();
      frame->parent = outer;
      frame_ = std::move(frame);
      execBody(n->otherwise);
      return;
    }
    auto loop = std::make_shared<LoopObject>();
    // Set before any attribute is read, so that loop.cycle and loop.changed can take a shared
    // pointer to it.
    loop->selfRef = loop;
    loop->items = std::move(items);
    loop->depth0 = depth0;
    loop->node = n;
    loop->outer = outer;
    loop->run = run_;
    Value loopValue(std::static_pointer_cast<Object>(loop));
    FramePtr frame;
    for (std::size_t i = 0; i < loop->items.size(); ++i) {
      loop->index = i;
      // A macro defined in the body may hold on to the iteration's scope: then start a fresh one.
      if (!frame || frame.use_count() > 1) {
        frame = std::make_shared<Frame>();
        // Each iteration's scope hangs off the scope enclosing the loop. For a recursive call that
        // is the original loop's outer scope, not the caller's body scope.
        frame->parent = outer;
      } else {
        frame->vars.clear();
      }
      // `loop` is bound first, then the target. A target named `loop` therefore overwrites it
      // through Frame::set.
      frame->vars.emplace_back("loop", loopValue);
      assign(*frame, n->target, loop->items[i]);
      frame_ = frame;
      execBody(n->body);
    }
  }

  void execCallBlock(const CallBlockNode* n) {
    // The call block body becomes a macro closing over the current scope. It is passed as the
    // `caller` keyword, which the called macro accepts only if its body uses caller.
    Value caller(std::make_shared<Macro>(&n->caller, frame_, run_, autoescape_));
    Args args = evalArgs(n->call->args);
    args.keywords.emplace_back("caller", std::move(caller));
    write(callExpr(n->call, args));
  }

  // Compiles a template named by an include/import during this render (once per render).
  std::shared_ptr<const Compiled> load(const std::string& path) {
    // The cache is keyed by resolved path and searched linearly. It holds each compiled template
    // for the rest of the render, because TemplateRuns keep only raw pointers to them.
    for (auto& [p, c] : cache_) {
      if (p == path) return c;
    }
    // A missing file gives null, so include can try its next candidate name. Read failures of an
    // existing file raise.
    if (!util::fileExists(path)) return nullptr;
    auto text = readTemplateFile(path);
    if (!text.ok()) raise(text.error().message);
    std::shared_ptr<const Compiled> c;
    try {
      c = compileTemplate(normalizeNewlines(std::move(text.value())), path);
    } catch (const TemplateError& e) {
      // Syntax errors in the loaded template are reported at the include or import statement that
      // asked for it.
      throw LocatedError(locate(locTmpl_ ? locTmpl_->name : "", locLine_, e.message()));
    }
    cache_.emplace_back(path, c);
    return c;
  }

  std::vector<std::string> templateNames(const Value& v) {
    std::vector<std::string> names;
    // A single string or a sequence of strings is accepted. An empty sequence gives no names.
    if (v.isString()) {
      names.push_back(v.asString());
    } else if (v.isSequence()) {
      for (const auto& item : v.asList()) {
        if (!item.isString()) raise("template name must be a string, not " + std::string(item.typeName()));
        names.push_back(item.asString());
      }
    } else if (v.isUndefined()) {
      raise("template name is undefined");
    } else {
      raise("template name must be a string, not " + std::string(v.typeName()));
    }
    return names;
  }

  void execInclude(const IncludeNode* n) {
    Depth depth(*this);
    auto names = templateNames(eval(n->name));
    std::shared_ptr<const Compiled> found;
    // Candidates are tried in order, and the first that exists wins.
    for (const auto& name : names) {
      found = load(resolveName(name, run_->baseDir));
      if (found) break;
    }
    if (!found) {
      if (n->ignoreMissing) return;
      if (names.size() == 1) raise("template '" + names.front() + "' not found");
      std::string msg = "none of the templates given were found: ";
      // For example, names 'a' and 'b' give "none of the templates given were found: 'a', 'b'".
      for (std::size_t i = 0; i < names.size(); ++i) msg += (i ? ", '" : "'") + names[i] + "'";
      raise(msg);
    }
    // Without context, the root frame has no parent and no context pointer, so the included
    // template sees only its own names and the globals.
    auto root = std::make_shared<Frame>();
    if (n->withContext) {
      // The included file sees the includer's variables, but not its loop object.
      auto visible = std::make_shared<Frame>();
      visible->parent = frame_;
      // The undefined `loop` shadows the includer's loop variable for everything the included file
      // looks up.
      visible->vars.emplace_back("loop", Value());
      root->parent = std::move(visible);
    }
    // Kept until the render ends: macros and loops defined inside may point at it.
    runs_.push_back(std::make_unique<TemplateRun>(found.get(), found->dir, root));
    runTemplate(*runs_.back());
  }

  // Runs an imported template for its top-level names; the frame lives until the render ends.
  std::pair<FramePtr, std::string> importTemplate(const Expr* nameExpr, bool withContext) {
    Depth depth(*this);
    auto names = templateNames(eval(nameExpr));
    // Import accepts exactly one template name, unlike include's list of candidates.
    if (names.size() != 1) raise("import needs one template name");
    auto found = load(resolveName(names.front(), run_->baseDir));
    if (!found) raise("template '" + names.front() + "' not found");
    auto root = std::make_shared<Frame>();
    if (withContext) {
      root->parent = frame_;
    }
    // keepAlive_ keeps the root frame alive, so Module's weak pointer and the closures of imported
    // macros stay valid after this call.
    keepAlive_.push_back(root);
    runs_.push_back(std::make_unique<TemplateRun>(found.get(), found->dir, root));
    std::string discard;
    {
      Saved saved(*this);
      // The imported template's text output is discarded. Only the names it defines in its root
      // frame matter.
      out_ = &discard;
      runTemplate(*runs_.back());
    }
    // The name is returned for the Module's repr.
    return {root, names.front()};
  }

  // ---- expressions

  Value lookup(std::string_view name) {
    // Frames are searched innermost first. At each frame, its own names are checked before its
    // context, and only the render's root frame has one.
    for (Frame* f = frame_.get(); f; f = f->parent.get()) {
      if (Value* v = f->find(name)) return *v;
      if (f->context) {
        if (const Value* v = f->context->find(name)) return *v;
      }
    }
    // `super` and `self` are built on demand and only when no variable by that name exists. They
    // rank above globals.
    if (name == "super" && block_) {
      return Value(std::make_shared<BlockRef>(block_->run, block_->name, block_->level + 1, block_->scope));
    }
    // Anything not found falls through to findGlobal.
    if (name == "self" && run_) return Value(std::make_shared<SelfObject>(run_));
    return findGlobal(name);
  }

  Args evalArgs(const CallArgs& a) {
    Args args;
    args.positional.reserve(a.positional.size());
    // Arguments are collected in call order: positional, then the *star items, then keywords, then
    // the **dstar entries. Duplicate names are not checked here; callMacro checks them for its own
    // parameters.
    for (const Expr* e : a.positional) args.positional.push_back(eval(e));
    if (a.star) {
      Value extra = eval(a.star);
      for (auto& v : iterate(extra)) args.positional.push_back(std::move(v));
    }
    args.keywords.reserve(a.keywords.size());
    for (const auto& [k, e] : a.keywords) args.keywords.emplace_back(std::string(k), eval(e));
    if (a.dstar) {
      Value extra = eval(a.dstar);
      if (!extra.isDict()) raise("argument after ** must be a mapping, not " + std::string(extra.typeName()));
      for (const auto& [k, v] : extra.asDict()) {
        if (!k.isString()) raise("keywords must be strings");
        args.keywords.emplace_back(k.asString(), v);
      }
    }
    return args;
  }

  Value callExpr(const CallExpr* c, Args& args) {
    // The arguments were evaluated before this runs, so they are evaluated before the callee
    // expression.
    if (c->callee->kind == ExprKind::Attr) {
      // `x.name(...)`: methods of str, list and dict are called without a bound object.
      auto* attr = static_cast<const AttrExpr*>(c->callee);
      Value obj = eval(attr->obj);
      if (obj.isString() || obj.isSequence() || obj.isDict()) {
        // Built-in methods of strings, sequences and dicts win over attributes with the same name.
        if (const Method* m = findMethod(obj, attr->name)) return m->fn(*this, obj, args);
      }
      Value fn = getAttr(obj, attr->name);
      if (fn.isUndefined()) {
        // An undefined receiver is reported by its expression text, e.g. "'user' is undefined",
        // rather than as a missing attribute.
        if (obj.isUndefined()) raiseUndefined(attr->obj);
        raise("'" + std::string(obj.typeName()) + " object' has no attribute '" + std::string(attr->name) + "'");
      }
      return call(fn, args);
    }
    Value fn = eval(c->callee);
    if (fn.isUndefined()) raiseUndefined(c->callee);
    return call(fn, args);
  }

  Value evalWithInput(const Expr* chain, const Value& input) {
    // The previous input is saved and restored by the guard, even when eval throws, so nested
    // filter blocks each see their own body.
    const Value* saved = blockInput_;
    blockInput_ = &input;
    struct Restore {
      const Value*& slot;
      const Value* old;
      ~Restore() { slot = old; }
    } restore{blockInput_, saved};
    return eval(chain);
  }

  Value eval(const Expr* e) {
    // Deeply nested expressions hit the stack check as well as deep statement recursion does.
    checkStack();
    switch (e->kind) {
      case ExprKind::Const:
        return static_cast<const ConstExpr*>(e)->value;
      case ExprKind::Name:
        return lookup(static_cast<const NameExpr*>(e)->name);
      case ExprKind::List:
      case ExprKind::Tuple: {
        auto* s = static_cast<const SeqExpr*>(e);
        List items;
        items.reserve(s->items.size());
        for (const Expr* item : s->items) items.push_back(eval(item));
        return e->kind == ExprKind::List ? Value::list(std::move(items)) : Value::tuple(std::move(items));
      }
      case ExprKind::Dict: {
        Dict d;
        for (const auto& [k, v] : static_cast<const DictExpr*>(e)->items) {
          // Each key is evaluated before its value, pair by pair in source order.
          Value key = eval(k);
          d.set(std::move(key), eval(v));
        }
        return Value::dict(std::move(d));
      }
      case ExprKind::Attr: {
        auto* a = static_cast<const AttrExpr*>(e);
        return getAttr(eval(a->obj), a->name);
      }
      case ExprKind::Item: {
        auto* i = static_cast<const ItemExpr*>(e);
        Value obj = eval(i->obj);
        return getItem(obj, eval(i->key));
      }
      case ExprKind::Slice: {
        auto* s = static_cast<const SliceExpr*>(e);
        Value obj = eval(s->obj);
        // An absent slice part becomes undefined, which adjustSlice treats as omitted.
        Value start = s->start ? eval(s->start) : Value();
        Value stop = s->stop ? eval(s->stop) : Value();
        Value step = s->step ? eval(s->step) : Value();
        return sliceValue(obj, start, stop, step);
      }
      case ExprKind::Call: {
        auto* c = static_cast<const CallExpr*>(e);
        Args args = evalArgs(c->args);
        return callExpr(c, args);
      }
      case ExprKind::Filter: {
        auto* f = static_cast<const FilterExpr*>(e);
        // A filter with no input expression takes the enclosing filter block's or block set's
        // body, or undefined outside one.
        Value input = f->input ? eval(f->input) : (blockInput_ ? *blockInput_ : Value());
        Args args = evalArgs(f->args);
        return f->filter->fn(*this, input, args);
      }
      case ExprKind::Test: {
        auto* t = static_cast<const TestExpr*>(e);
        Value input = eval(t->input);
        Args args = evalArgs(t->args);
        return Value(t->test->fn(*this, input, args));
      }
      case ExprKind::Neg:
      case ExprKind::Pos: {
        auto* u = static_cast<const UnaryExpr*>(e);
        Value v = eval(u->operand);
        // Negating or applying unary plus to an undefined value raises, naming the operand's
        // expression.
        if (v.isUndefined()) raiseUndefined(u->operand);
        return e->kind == ExprKind::Neg ? negate(v) : plus(v);
      }
      case ExprKind::Not:
        return Value(!eval(static_cast<const UnaryExpr*>(e)->operand).truthy());
      case ExprKind::And: {
        auto* b = static_cast<const BinaryExpr*>(e);
        Value l = eval(b->left);
        // `and` and `or` return one of their operands, not a bool, and skip the right side when
        // the left decides. For example, `0 or 'x'` gives 'x', and `'' and f()` gives '' without
        // calling f.
        return l.truthy() ? eval(b->right) : l;
      }
      case ExprKind::Or: {
        auto* b = static_cast<const BinaryExpr*>(e);
        Value l = eval(b->left);
        return l.truthy() ? l : eval(b->right);
      }
      case ExprKind::Binary:
        return evalBinary(static_cast<const BinaryExpr*>(e));
      case ExprKind::Concat:
        return evalConcat(static_cast<const SeqExpr*>(e));
      case ExprKind::Compare:
        return Value(evalCompare(static_cast<const CompareExpr*>(e)));
      case ExprKind::Cond: {
        auto* c = static_cast<const CondExpr*>(e);
        if (eval(c->test).truthy()) return eval(c->then);
        // A conditional expression with no else part gives undefined when its test is false.
        return c->otherwise ? eval(c->otherwise) : Value();
      }
    }
    return Value();
  }

  Value evalBinary(const BinaryExpr* b) {
    // Both operands are evaluated before either is checked, and an undefined left operand is
    // reported first.
    Value l = eval(b->left);
    Value r = eval(b->right);
    if (l.isUndefined()) raiseUndefined(b->left);
    if (r.isUndefined()) raiseUndefined(b->right);
    switch (b->op) {
      case BinOp::Add:
        return add(l, r);
      case BinOp::Sub:
        return subtract(l, r);
      case BinOp::Mul:
        return multiply(l, r);
      case BinOp::Div:
        return divide(l, r);
      case BinOp::FloorDiv:
        return floorDivide(l, r);
      case BinOp::Mod:
        return modulo(l, r);
      case BinOp::Pow:
        return power(l, r);
    }
    return Value();
  }

  Value evalConcat(const SeqExpr* s) {
    std::string out;
    // With autoescape off, `~` just joins the string forms.
    if (!autoescape_) {
      for (const Expr* item : s->items) eval(item).appendStr(out);
      return Value(std::move(out));
    }
    // Inside autoescape, joining anything safe gives safe text with the rest escaped.
    List parts;
    parts.reserve(s->items.size());
    bool anySafe = false;
    for (const Expr* item : s->items) {
      parts.push_back(eval(item));
      anySafe = anySafe || parts.back().isSafe();
    }
    for (const auto& p : parts) {
      // With autoescape on, one safe part makes the whole result safe, with the unsafe parts
      // escaped. For example, markup "<b>" ~ "<i>" keeps "<b>" and escapes the second. If no part
      // is safe, the join stays plain and is escaped when written.
      if (anySafe && !p.isSafe()) {
        appendEscaped(out, p.str());
      } else {
        p.appendStr(out);
      }
    }
    return anySafe ? Value::markup(std::move(out)) : Value(std::move(out));
  }

  bool compareOne(CmpOp op, const Value& l, const Value& r) {
    switch (op) {
      case CmpOp::Eq:
        return equals(l, r);
      case CmpOp::Ne:
        return !equals(l, r);
      case CmpOp::Lt:
        return compare(l, r) < 0;
      case CmpOp::Le:
        return compare(l, r) <= 0;
      case CmpOp::Gt:
        return compare(l, r) > 0;
      case CmpOp::Ge:
        return compare(l, r) >= 0;
      case CmpOp::In:
        // `x in y` asks whether the right operand contains the left, so the operands are swapped.
        return contains(r, l);
      case CmpOp::NotIn:
        return !contains(r, l);
    }
    return false;
  }

  // Chains behave like Python's: `a < b < c` means a < b and b < c. Each operand is evaluated
  // once, and evaluation stops at the first false link without evaluating the rest.
  bool evalCompare(const CompareExpr* c) {
    Value left = eval(c->first);
    for (const auto& [op, e] : c->rest) {
      Value right = eval(e);
      if (!compareOne(op, left, right)) return false;
      left = std::move(right);
    }
    return true;
  }

  // The string the current construct writes into. It is redirected for captures, macros, imports
  // and the held-back text before `extends`.
  std::string* out_ = nullptr;
  bool autoescape_ = false;
  bool suppressed_ = false;  // after `extends`, a template's own top level writes nothing
  // Current nesting of Depth guards, compared against kMaxDepth.
  int depth_ = 0;
  // Template and line reported for errors, updated by exec, renderBlock, runTemplate and
  // callMacro.
  const Compiled* locTmpl_ = nullptr;
  std::uint32_t locLine_ = 0;
  FramePtr frame_;
  TemplateRun* run_ = nullptr;
  const BlockCtx* block_ = nullptr;
  const Value* blockInput_ = nullptr;  // the body text a filter block or block set filters
  ContextVars contextVars_;
  // A reference to the caller's string. renderTemplate keeps that string alive for the Renderer's
  // whole lifetime.
  const std::string& pageDir_;
  std::vector<std::pair<std::string, std::shared_ptr<const Compiled>>> cache_;
  // Root frames of imported templates, kept for the whole render.
  std::vector<FramePtr> keepAlive_;
  std::vector<std::unique_ptr<TemplateRun>> runs_;
  const char* stackEntry_ = nullptr;
  const char* stackLow_ = nullptr;
  // True once stackLowWater has been called, even if it returned null.
  bool stackKnown_ = false;

  friend class Macro;
};

Value Renderer::callMacro(const Macro& m, Args& args) {
  Depth depth(*this);
  const MacroDef& def = *m.def_;
  // Fails when the scope the macro was defined in has ended, e.g. for a macro defined inside a
  // loop body and called after that loop.
  FramePtr closure = m.closure_.lock();
  if (!closure) raise("macro '" + std::string(def.name) + "' was called after its scope ended");
  auto frame = std::make_shared<Frame>();
  frame->parent = std::move(closure);
  const std::size_t nParams = def.params.size();
  std::vector<bool> given(nParams, false);

  // Extra positional arguments are an error unless the body uses varargs, which collects them.
  if (args.positional.size() > nParams && !def.catchVarargs) {
    raise("macro '" + std::string(def.name) + "' takes not more than " + std::to_string(nParams) + " argument(s)");
  }
  for (std::size_t i = 0; i < nParams && i < args.positional.size(); ++i) {
    frame->vars.emplace_back(def.params[i].name, args.positional[i]);
    given[i] = true;
  }
  Dict kwargs;
  Value caller;
  // Keywords are matched to parameters by name. One that repeats a positionally given parameter
  // raises. `caller` is taken only if the body uses caller, other unknown names go into kwargs if
  // it is used, and otherwise they raise.
  for (auto& [k, v] : args.keywords) {
    std::size_t i = 0;
    while (i < nParams && def.params[i].name != k) ++i;
    if (i < nParams) {
      if (given[i]) raise("macro '" + std::string(def.name) + "' got multiple values for argument '" + k + "'");
      frame->vars.emplace_back(def.params[i].name, v);
      given[i] = true;
    } else if (k == "caller" && def.catchCaller) {
      caller = v;
    } else if (def.catchKwargs) {
      kwargs.set(Value(k), v);
    } else {
      raise("macro '" + std::string(def.name) + "' takes no keyword argument '" + k + "'");
    }
  }

  // The render state is switched only after the arguments are bound, so a binding error is
  // reported at the call site.
  Saved saved(*this);
  std::string text;
  out_ = &text;
  frame_ = frame;
  run_ = m.run_;
  block_ = nullptr;
  locTmpl_ = def.tmpl;
  locLine_ = def.line;
  suppressed_ = false;
  autoescape_ = m.autoescape_;
  // Defaults are evaluated in the macro's scope, so they can refer to earlier parameters.
  for (std::size_t i = 0; i < nParams; ++i) {
    if (given[i]) continue;
    const Param& p = def.params[i];
    frame->vars.emplace_back(p.name, p.defaultValue ? eval(p.defaultValue) : Value());
  }
  if (def.catchVarargs) {
    List extra;
    for (std::size_t i = nParams; i < args.positional.size(); ++i) extra.push_back(args.positional[i]);
    frame->set("varargs", Value::tuple(std::move(extra)));
  }
  if (def.catchKwargs) frame->set("kwargs", Value::dict(std::move(kwargs)));
  if (def.catchCaller) frame->set("caller", std::move(caller));
  execBody(def.body);
  // Whether the result is marked safe follows the caller's autoescape setting, saved before the
  // switch, while the body itself was rendered with the macro's setting.
  return saved.autoescape ? Value::markup(std::move(text)) : Value(std::move(text));
}

Value Renderer::renderRecursiveLoop(LoopObject& loop, Args& args) {
  Depth depth(*this);
  // A recursive loop call takes exactly the one iterable for the next level.
  if (args.positional.size() != 1 || !args.keywords.empty()) raise("loop() takes exactly one argument");
  FramePtr outer = loop.outer.lock();
  if (!outer) raise("loop() was called after its loop ended");
  List items = iterate(args.positional.front());
  std::string text;
  {
    Saved saved(*this);
    out_ = &text;
    run_ = loop.run;
    suppressed_ = false;
    // The nested level reuses the same for node, filter and body with depth0 one higher, and its
    // output is returned as a value instead of written.
    runLoop(loop.node, std::move(items), loop.depth0 + 1, outer);
  }
  return markupIfEscaping(std::move(text));
}

// Renders a block into its own string, for super() and `self.name()`, which return the block's
// output as a value.
Value Renderer::renderBlockValue(TemplateRun* run, std::string_view name, std::size_t level, FramePtr scope) {
  std::string text;
  {
    Saved saved(*this);
    out_ = &text;
    renderBlock(run, name, level, std::move(scope));
  }
  return markupIfEscaping(std::move(text));
}

// Relies on ctx being the Renderer, which passes itself as the Context for every call made in this
// file.
Value Macro::call(Context& ctx, Args& args) { return static_cast<Renderer&>(ctx).callMacro(*this, args); }

Value LoopObject::call(Context& ctx, Args& args) {
  // Also checked here because the callable() flag alone does not stop a direct call.
  if (!node->recursive) raise("'LoopContext' object is not callable");
  return static_cast<Renderer&>(ctx).renderRecursiveLoop(*this, args);
}

Value BlockRef::call(Context& ctx, Args& args) {
  // super() and self blocks take no arguments. The stored level and scope pick the definition and
  // what its body sees.
  if (!args.empty()) raise("blocks take no arguments");
  return static_cast<Renderer&>(ctx).renderBlockValue(run_, name_, level_, scope_);
}

}  // namespace

// The host context is left as it is, and each value is converted from a copy the first time it is
// read.
std::string renderTemplate(const Compiled& page, const values::HostMap& context, const std::string& pageDir) {
  Renderer r(context, pageDir);
  return r.renderPage(page);
}

std::string renderTemplate(const Compiled& page, values::HostMap&& context, const std::string& pageDir) {
  // The context is moved into a local the renderer owns, so entries can be moved out as they are
  // first read. Being non-const, it selects the moving ContextVars constructor.
  values::HostMap owned = std::move(context);
  Renderer r(owned, pageDir);
  return r.renderPage(page);
}

}  // namespace kiln::jinja::detail
