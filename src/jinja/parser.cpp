// Recursive-descent parser from tokens to the syntax tree, following Jinja2's grammar and
// operator precedence (including its left-associative `**`).

#include <charconv>
#include <cmath>
#include <initializer_list>

#include "jinja/compiled.h"
#include "jinja/lexer.h"

namespace kiln::jinja::detail {

// Prefixes a message with "name:line: ", the form every parse and lex error in this file takes.
std::string locate(std::string_view name, std::uint32_t line, std::string_view message) {
  std::string out;
  out.reserve(name.size() + message.size() + 16);
  out.append(name).append(":").append(std::to_string(line)).append(": ").append(message);
  return out;
}

namespace {

// Deep nesting is refused rather than allowed to exhaust the stack.
constexpr int kMaxNesting = 100;

// Returns the digit's value, or -1 for a non-hex character. Setting bit 0x20 maps ASCII upper-case
// letters to lower case, so 'F' and 'f' both give 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes a quoted literal with Python's escapes; unknown escapes stay as written.
std::string decodeString(std::string_view lit) {
  // Drops the first and last characters, the quotes, and decodes only what lies between them.
  std::string_view body = lit.substr(1, lit.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash as the last body character has nothing to escape and is kept as written.
    if (c != '\\' || i + 1 >= body.size()) {
      out.push_back(c);
      continue;
    }
    char e = body[++i];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\'':
        out.push_back('\'');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      // A backslash before a newline drops both characters, joining the lines.
      case '\n':
        break;  // line continuation
      case 'x':
      case 'u':
      case 'U': {
        std::size_t n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
        std::uint32_t cp = 0;
        // Needs all n hex digits after the letter; `\x4` with one digit fails this check.
        bool ok = i + n < body.size();
        for (std::size_t k = 1; ok && k <= n; ++k) {
          int h = hexValue(body[i + k]);
          if (h < 0) ok = false;
          cp = cp * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        // A malformed or out-of-range escape is written back as the backslash and letter, and the
        // digits that follow are then copied as ordinary text.
        if (!ok || cp > 0x10ffff) {
          out.push_back('\\');
          out.push_back(e);
          break;
        }
        appendUtf8(out, cp);
        // Skips the consumed hex digits; the loop's ++i then moves past the last one.
        i += n;
        break;
      }
      default:
        // Octal escapes take up to three digits, starting with e itself: `\101` gives code point
        // 65, "A".
        if (e >= '0' && e <= '7') {
          std::uint32_t cp = 0;
          std::size_t k = 0;
          while (k < 3 && i + k < body.size() && body[i + k] >= '0' && body[i + k] <= '7') {
            cp = cp * 8 + static_cast<std::uint32_t>(body[i + k] - '0');
            ++k;
          }
          appendUtf8(out, cp);
          // i already points at the first octal digit, so only k-1 more positions are skipped.
          i += k - 1;
        } else {
          out.push_back('\\');
          out.push_back(e);
        }
    }
  }
  return out;
}

// Parses one Compiled template in a single pass over its tokens. It tracks a cursor into the token
// list, the number of open Nest guards, and the stack of macro or caller definitions whose bodies
// are being parsed. All nodes are allocated in the template's arena.
class Parser {
 public:
  explicit Parser(Compiled& c) : c_(c), a_(c.arena) {}

  // Lexer errors are rethrown with the template name and the line that tokenize reported through
  // errLine.
  void run() {
    std::uint32_t errLine = 1;
    try {
      toks_ = tokenize(c_.source, errLine);
    } catch (const TemplateError& e) {
      throw TemplateError(locate(c_.name, errLine, e.message()));
    }
    // The top level has no end tags, so it parses until Eof.
    c_.root = subparse({});
    if (cur().type != Tok::Eof) fail("unexpected " + describeToken(cur()));
  }

 private:
  // ---- token helpers

  const Token& cur() const { return toks_[i_]; }
  // Lookahead is clamped to the last token, so peeking past the end returns that token instead of
  // reading out of range.
  const Token& peek(std::size_t n = 1) const { return toks_[std::min(i_ + n, toks_.size() - 1)]; }
  // Returns the consumed token but never moves past the last one, so calls at the end keep
  // returning it.
  const Token& next() {
    const Token& t = toks_[i_];
    if (i_ + 1 < toks_.size()) ++i_;
    return t;
  }
  bool isOp(const Token& t, std::string_view op) const { return t.type == Tok::Op && t.text == op; }
  bool isName(const Token& t, std::string_view n) const { return t.type == Tok::Name && t.text == n; }
  bool skipOp(std::string_view op) {
    if (!isOp(cur(), op)) return false;
    next();
    return true;
  }
  bool skipName(std::string_view n) {
    if (!isName(cur(), n)) return false;
    next();
    return true;
  }

  // Every parse error goes through here with "name:line: " in front.
  [[noreturn]] void fail(std::string_view msg, std::uint32_t line) { throw TemplateError(locate(c_.name, line, msg)); }
  [[noreturn]] void fail(std::string_view msg) { fail(msg, cur().line); }

  void expectOp(std::string_view op) {
    if (!skipOp(op)) fail("expected token '" + std::string(op) + "', got " + describeToken(cur()));
  }
  std::string_view expectName() {
    if (cur().type != Tok::Name) fail("expected token 'name', got " + describeToken(cur()));
    return next().text;
  }
  void expectNameKw(std::string_view n) {
    if (!skipName(n)) fail("expected token '" + std::string(n) + "', got " + describeToken(cur()));
  }
  void expectBlockEnd() {
    if (cur().type != Tok::BlockEnd) fail("expected token 'end of statement block', got " + describeToken(cur()));
    next();
  }

  // Scope guard counting recursion depth: the constructor raises once more than kMaxNesting guards
  // are open, and the destructor releases one level.
  struct Nest {
    Parser& p;
    explicit Nest(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxNesting) p.fail("template nested too deeply");
    }
    ~Nest() { --p.depth_; }
  };

  template <class T>
  T* node(std::uint32_t line) {
    T* n = a_.make<T>();
    n->line = line;
    return n;
  }
  template <class T>
  T* expr(ExprKind k, std::uint32_t line) {
    T* e = a_.make<T>();
    e->kind = k;
    e->line = line;
    return e;
  }
  template <class T>
  T* stmt(NodeKind k, std::uint32_t line) {
    T* n = a_.make<T>();
    n->kind = k;
    n->line = line;
    return n;
  }

  // ---- statements

  // Parses until a block tag whose name is one of `ends` (left unconsumed, just after "{%").
  Body subparse(std::initializer_list<std::string_view> ends) {
    // Each nested block body counts one level toward kMaxNesting.
    Nest guard(*this);
    std::vector<Node*> body;
    while (true) {
      const Token& t = cur();
      if (t.type == Tok::Eof) {
        // Eof is fine at the top level. Inside a block it raises, naming the tags that would close
        // it, such as "'elif' or 'else' or 'endif'".
        if (ends.size() == 0) break;
        std::string msg = "unexpected end of template, expected ";
        bool first = true;
        for (auto e : ends) {
          if (!first) msg += " or ";
          first = false;
          msg += "'" + std::string(e) + "'";
        }
        fail(msg);
      }
      if (t.type == Tok::Data) {
        auto* n = stmt<TextNode>(NodeKind::Text, t.line);
        n->text = t.text;
        body.push_back(n);
        next();
      } else if (t.type == Tok::VarBegin) {
        next();
        auto* n = stmt<PrintNode>(NodeKind::Print, t.line);
        // `{{ }}` accepts a bare tuple and conditional expressions, so `{{ a, b }}` prints a
        // tuple.
        n->expr = parseTuple(false, true, {}, false);
        if (cur().type != Tok::VarEnd) fail("expected token 'end of print statement', got " + describeToken(cur()));
        next();
        body.push_back(n);
      } else if (t.type == Tok::BlockBegin) {
        next();
        if (cur().type == Tok::Name) {
          for (auto e : ends) {
            // Returns with the cursor on the end tag's name; the caller must consume it, through
            // endTag or next().
            if (cur().text == e) return a_.copy(body);
          }
        }
        // `print` is handled here instead of parseStatement because it appends one node per
        // expression to the same body.
        if (isName(cur(), "print")) {
          parsePrint(body);
        } else {
          body.push_back(parseStatement(ends));
        }
      } else {
        fail("unexpected " + describeToken(t));
      }
    }
    return a_.copy(body);
  }

  // Consumes the end tag a subparse stopped at, with its block end.
  void endTag(std::string_view name) {
    expectNameKw(name);
    expectBlockEnd();
  }

  // The tag name is consumed before dispatch, so each handler starts at its first argument.
  // Unknown tags also list the end tags the enclosing block is waiting for.
  Node* parseStatement(std::initializer_list<std::string_view> ends) {
    const Token& t = cur();
    if (t.type != Tok::Name) fail("tag name expected");
    std::string_view tag = t.text;
    std::uint32_t line = t.line;
    next();
    if (tag == "if") return parseIf(line);
    if (tag == "for") return parseFor(line);
    if (tag == "set") return parseSet(line);
    if (tag == "macro") return parseMacro(line);
    if (tag == "call") return parseCallBlock(line);
    if (tag == "filter") return parseFilterBlock(line);
    if (tag == "with") return parseWith(line);
    if (tag == "autoescape") return parseAutoescape(line);
    if (tag == "block") return parseBlock(line);
    if (tag == "extends") return parseExtends(line);
    if (tag == "include") return parseInclude(line);
    if (tag == "import") return parseImport(line);
    if (tag == "from") return parseFromImport(line);
    std::string msg = "Encountered unknown tag '" + std::string(tag) + "'.";
    if (ends.size() > 0) {
      msg += " Jinja was looking for the following tags: ";
      bool first = true;
      for (auto e : ends) {
        if (!first) msg += " or ";
        first = false;
        msg += "'" + std::string(e) + "'";
      }
      msg += ".";
    }
    fail(msg, line);
  }

  // `{% print a, b %}` writes each expression in turn.
  void parsePrint(std::vector<Node*>& body) {
    // Skips the `print` name. An empty `{% print %}` adds no node.
    next();
    bool first = true;
    while (cur().type != Tok::BlockEnd) {
      if (!first) expectOp(",");
      first = false;
      auto* n = stmt<PrintNode>(NodeKind::Print, cur().line);
      n->expr = parseExpression(true);
      body.push_back(n);
    }
    next();
  }

  Node* parseIf(std::uint32_t line) {
    auto* n = stmt<IfNode>(NodeKind::If, line);
    std::vector<std::pair<Expr*, Body>> branches;
    while (true) {
      // Conditions do not take conditional expressions, so `if` in a condition is not read as `a
      // if b`.
      Expr* cond = parseTuple(false, false, {}, false);
      expectBlockEnd();
      Body body = subparse({"elif", "else", "endif"});
      branches.emplace_back(cond, body);
      // Consumes the tag subparse stopped at. `elif` loops to read another condition on the same
      // IfNode; `else` reads the final body.
      std::string_view tag = next().text;
      if (tag == "elif") continue;
      if (tag == "else") {
        expectBlockEnd();
        n->otherwise = subparse({"endif"});
        endTag("endif");
      } else {
        // At `endif` only the block end remains, because the tag name was consumed above.
        expectBlockEnd();
      }
      break;
    }
    n->branches = a_.copy(branches);
    return n;
  }

  Node* parseFor(std::uint32_t line) {
    auto* n = stmt<ForNode>(NodeKind::For, line);
    // The loop target may be a tuple and stops at `in`, as in `for k, v in items`.
    n->target = parseTarget(false, true, {"in"});
    expectNameKw("in");
    // Without conditional expressions, a trailing `if` is left for the loop filter, and parsing
    // stops at `recursive`.
    n->iter = parseTuple(false, false, {"recursive"}, false);
    n->filter = nullptr;
    if (skipName("if")) n->filter = parseExpression(true);
    n->recursive = skipName("recursive");
    expectBlockEnd();
    n->body = subparse({"endfor", "else"});
    // Consumes `else` or `endfor`; an `else` body is rendered separately and needs its own
    // `endfor`.
    if (next().text == "else") {
      expectBlockEnd();
      n->otherwise = subparse({"endfor"});
      endTag("endfor");
    } else {
      expectBlockEnd();
    }
    return n;
  }

  Node* parseSet(std::uint32_t line) {
    // Targets may be tuples or `ns.attr`. With `=` this is a plain assignment; without it, it is a
    // block set such as `{% set x | upper %}...{% endset %}`.
    Target* target = parseTarget(true, true, {});
    if (skipOp("=")) {
      auto* n = stmt<SetNode>(NodeKind::Set, line);
      n->target = target;
      n->value = parseTuple(false, true, {}, false);
      expectBlockEnd();
      return n;
    }
    auto* n = stmt<SetBlockNode>(NodeKind::SetBlock, line);
    n->target = target;
    n->filter = isOp(cur(), "|") ? parseFilterChain(nullptr, false) : nullptr;
    expectBlockEnd();
    n->body = subparse({"endset"});
    endTag("endset");
    return n;
  }

  void parseSignature(MacroDef& def) {
    std::vector<Param> params;
    expectOp("(");
    while (!isOp(cur(), ")")) {
      if (!params.empty()) {
        expectOp(",");
        // Allows a trailing comma, as in `m(a, b,)`.
        if (isOp(cur(), ")")) break;
      }
      Param p{expectName(), nullptr};
      if (skipOp("=")) {
        p.defaultValue = parseExpression(true);
      } else if (!params.empty() && params.back().defaultValue) {
        fail("non-default argument follows default argument");
      }
      params.push_back(p);
    }
    expectOp(")");
    def.params = a_.copy(params);
  }

  Node* parseMacro(std::uint32_t line) {
    auto* n = stmt<MacroNode>(NodeKind::Macro, line);
    n->def.name = expectName();
    n->def.tmpl = &c_;
    n->def.line = line;
    parseSignature(n->def);
    expectBlockEnd();
    // While the body is parsed, this def is on macros_, so uses of varargs, kwargs or caller
    // inside it are flagged on it by parsePrimary.
    macros_.push_back(&n->def);
    n->def.body = subparse({"endmacro"});
    macros_.pop_back();
    expectNameKw("endmacro");
    // The macro's name may be repeated after `endmacro`.
    skipName(n->def.name);
    expectBlockEnd();
    return n;
  }

  Node* parseCallBlock(std::uint32_t line) {
    auto* n = stmt<CallBlockNode>(NodeKind::CallBlock, line);
    n->caller.name = "caller";
    n->caller.tmpl = &c_;
    n->caller.line = line;
    // An optional caller signature comes before the call: `{% call(item) list(users) %}`.
    if (isOp(cur(), "(")) parseSignature(n->caller);
    Expr* call = parseExpression(true);
    // The expression must be a call; `{% call m %}` without parentheses raises.
    if (call->kind != ExprKind::Call) fail("expected call", line);
    n->call = static_cast<CallExpr*>(call);
    expectBlockEnd();
    // Pushed so that a body using varargs, kwargs or caller flags this caller def, and any
    // enclosing macros as well.
    macros_.push_back(&n->caller);
    n->caller.body = subparse({"endcall"});
    macros_.pop_back();
    endTag("endcall");
    return n;
  }

  Node* parseFilterBlock(std::uint32_t line) {
    auto* n = stmt<FilterBlockNode>(NodeKind::FilterBlock, line);
    // The first filter has no leading pipe: `{% filter upper | trim %}`.
    n->filter = parseFilterChain(nullptr, true);
    expectBlockEnd();
    n->body = subparse({"endfilter"});
    endTag("endfilter");
    return n;
  }

  Node* parseWith(std::uint32_t line) {
    auto* n = stmt<WithNode>(NodeKind::With, line);
    std::vector<std::pair<Target*, Expr*>> assigns;
    // Reads `name = expr` pairs separated by commas until the block end; targets here are plain
    // names.
    while (cur().type != Tok::BlockEnd) {
      if (!assigns.empty()) expectOp(",");
      Target* t = parseTarget(false, false, {});
      expectOp("=");
      assigns.emplace_back(t, parseExpression(true));
    }
    next();
    n->assigns = a_.copy(assigns);
    n->body = subparse({"endwith"});
    endTag("endwith");
    return n;
  }

  Node* parseAutoescape(std::uint32_t line) {
    auto* n = stmt<AutoescapeNode>(NodeKind::Autoescape, line);
    n->value = parseExpression(true);
    expectBlockEnd();
    n->body = subparse({"endautoescape"});
    endTag("endautoescape");
    return n;
  }

  Node* parseBlock(std::uint32_t line) {
    auto* n = stmt<BlockNode>(NodeKind::Block, line);
    if (cur().type != Tok::Name) fail("expected token 'name', got " + describeToken(cur()));
    n->name = next().text;
    // A `-` right after the name means a hyphenated name such as `my-block`, which is refused with
    // Jinja's message.
    if (isOp(cur(), "-")) {
      fail("Block names in Jinja have to be valid Python identifiers and may not contain hyphens, use an underscore instead.");
    }
    n->scoped = false;
    n->required = false;
    // `scoped` and `required` may follow in either order; any other name ends the modifiers.
    while (cur().type == Tok::Name) {
      if (skipName("scoped")) {
        n->scoped = true;
      } else if (skipName("required")) {
        n->required = true;
      } else {
        break;
      }
    }
    // Block names must be unique across the whole template, including nested blocks.
    for (const BlockNode* b : c_.blocks) {
      if (b->name == n->name) fail("block '" + std::string(n->name) + "' defined twice", line);
    }
    c_.blocks.push_back(n);
    expectBlockEnd();
    n->body = subparse({"endblock"});
    if (n->required) {
      // A required block's body may hold only whitespace Text nodes; any other node raises at that
      // node's line.
      for (Node* child : n->body) {
        bool blank = child->kind == NodeKind::Text &&
                     static_cast<TextNode*>(child)->text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
        if (!blank) fail("Required blocks can only contain comments or whitespace", child->line);
      }
    }
    expectNameKw("endblock");
    skipName(n->name);
    expectBlockEnd();
    return n;
  }

  Node* parseExtends(std::uint32_t line) {
    Expr* e = parseExpression(true);
    // Only a constant string literal is accepted, so the parent's name is fixed when parsing.
    if (e->kind != ExprKind::Const || !static_cast<ConstExpr*>(e)->value.isString()) {
      fail("extends needs the parent's name as a string literal", line);
    }
    // A second extends tag raises.
    if (!c_.extendsName.empty()) fail("extended multiple times", line);
    c_.extendsName = static_cast<ConstExpr*>(e)->value.asString();
    if (c_.extendsName.empty()) fail("extends needs a non-empty name", line);
    c_.extendsLine = line;
    expectBlockEnd();
    // The parent's name is stored on the Compiled template; the returned node only marks where the
    // tag was.
    return stmt<ExtendsNode>(NodeKind::Extends, line);
  }

  // `with context` / `without context`; returns whether one was there.
  bool parseContextModifier(bool& withContext) {
    // Consumes both tokens only when `with` or `without` is directly followed by `context`.
    if ((isName(cur(), "with") || isName(cur(), "without")) && isName(peek(), "context")) {
      withContext = next().text == "with";
      next();
      return true;
    }
    return false;
  }

  Node* parseInclude(std::uint32_t line) {
    auto* n = stmt<IncludeNode>(NodeKind::Include, line);
    n->name = parseExpression(true);
    n->ignoreMissing = false;
    n->withContext = true;
    // `ignore missing` must come before any context modifier. Includes default to passing the
    // context.
    if (isName(cur(), "ignore") && isName(peek(), "missing")) {
      next();
      next();
      n->ignoreMissing = true;
    }
    parseContextModifier(n->withContext);
    expectBlockEnd();
    return n;
  }

  Node* parseImport(std::uint32_t line) {
    auto* n = stmt<ImportNode>(NodeKind::Import, line);
    n->name = parseExpression(true);
    // Imports default to `without context` unless the modifier says otherwise.
    n->withContext = false;
    expectNameKw("as");
    n->alias = expectName();
    parseContextModifier(n->withContext);
    expectBlockEnd();
    return n;
  }

  Node* parseFromImport(std::uint32_t line) {
    auto* n = stmt<FromImportNode>(NodeKind::FromImport, line);
    n->name = parseExpression(true);
    n->withContext = false;
    expectNameKw("import");
    std::vector<std::pair<std::string_view, std::string_view>> names;
    while (true) {
      if (!names.empty()) expectOp(",");
      if (cur().type != Tok::Name) fail("expected token 'name', got " + describeToken(cur()));
      // A context modifier may directly follow `import` or a comma, ending the list; an empty list
      // then raises below.
      if (parseContextModifier(n->withContext)) break;
      std::string_view name = next().text;
      // Names beginning with `_` are private to the imported template and cannot be imported.
      if (name.front() == '_') fail("names starting with an underline can not be imported");
      std::string_view alias = name;
      if (skipName("as")) alias = expectName();
      names.emplace_back(name, alias);
      // Stops after a trailing modifier or when no comma follows; otherwise the next iteration
      // expects the comma.
      if (parseContextModifier(n->withContext) || !isOp(cur(), ",")) break;
    }
    if (names.empty()) fail("expected a name to import");
    n->names = a_.copy(names);
    expectBlockEnd();
    return n;
  }

  // Assignment targets: a name, `ns.attr` (when allowNs), or a tuple of them (when allowTuple).
  Target* parseTarget(bool allowNs, bool allowTuple, std::initializer_list<std::string_view> endNames) {
    std::uint32_t line = cur().line;
    std::vector<Target*> items;
    bool isTuple = false;
    while (true) {
      if (!items.empty()) {
        // After a comma, a block end, `=`, `)` or one of endNames ends the list, which allows `for
        // a, in x` to form a one-item tuple.
        if (cur().type == Tok::BlockEnd || isOp(cur(), "=") || isOp(cur(), ")")) break;
        bool atEnd = false;
        for (auto e : endNames) atEnd = atEnd || isName(cur(), e);
        if (atEnd) break;
      }
      Target* t = nullptr;
      // Parentheses nest a tuple target, as in `for (a, b), c in x`; each level counts toward the
      // depth limit.
      if (allowTuple && skipOp("(")) {
        Nest guard(*this);
        t = parseTarget(false, true, {});
        expectOp(")");
      } else {
        t = a_.make<Target>();
        t->kind = Target::Kind::Name;
        t->name = expectName();
        // `ns.attr` is taken only when allowed and followed by a name. Any other `.` or `[` means
        // an expression, which cannot be assigned to.
        if (allowNs && isOp(cur(), ".") && peek().type == Tok::Name) {
          next();
          t->kind = Target::Kind::NsAttr;
          t->attr = next().text;
        } else if (isOp(cur(), ".") || isOp(cur(), "[")) {
          fail("can't assign to expression", line);
        }
      }
      items.push_back(t);
      if (!allowTuple || !skipOp(",")) break;
      isTuple = true;
    }
    // Without a comma the single target is returned as it is, not wrapped in a tuple.
    if (!isTuple) return items.front();
    for (Target* t : items) {
      // Namespace attributes are allowed only as a lone target, never inside a tuple.
      if (t->kind == Target::Kind::NsAttr) fail("can't assign to a namespace attribute inside a tuple", line);
    }
    Target* t = a_.make<Target>();
    t->kind = Target::Kind::Tuple;
    t->items = a_.copy(items);
    return t;
  }

  // ---- expressions

  bool atTupleEnd(std::initializer_list<std::string_view> endNames) const {
    const Token& t = cur();
    if (t.type == Tok::VarEnd || t.type == Tok::BlockEnd || t.type == Tok::Eof || isOp(t, ")")) return true;
    for (auto e : endNames) {
      if (isName(t, e)) return true;
    }
    return false;
  }

  // An expression or a bare tuple `a, b`; `()` in parentheses is the empty tuple.
  Expr* parseTuple(bool simplified, bool withCondexpr, std::initializer_list<std::string_view> endNames,
                   bool explicitParens) {
    std::uint32_t line = cur().line;
    std::vector<Expr*> items;
    bool isTuple = false;
    while (true) {
      // A comma is required between items; the following end check lets a trailing comma close the
      // tuple, as in `a, b,`.
      if (!items.empty()) expectOp(",");
      if (atTupleEnd(endNames)) break;
      items.push_back(simplified ? parsePrimary() : parseExpression(withCondexpr));
      if (isOp(cur(), ",")) {
        isTuple = true;
      } else {
        break;
      }
    }
    if (!isTuple) {
      if (!items.empty()) return items.front();
      // `(a)` returns a itself and `(a,)` is a one-item tuple. No items at all is an error except
      // inside parentheses, where `()` is the empty tuple.
      if (!explicitParens) fail("Expected an expression, got " + describeToken(cur()));
    }
    auto* t = expr<SeqExpr>(ExprKind::Tuple, line);
    t->items = a_.copy(items);
    return t;
  }

  Expr* parseExpression(bool withCondexpr) {
    return withCondexpr ? parseCondexpr() : parseOr();
  }

  Expr* parseCondexpr() {
    Expr* e1 = parseOr();
    // `a if b else c`. The else part is optional and is left null when missing, and the loop lets
    // another `if` wrap the result.
    while (isName(cur(), "if")) {
      std::uint32_t line = next().line;
      auto* c = expr<CondExpr>(ExprKind::Cond, line);
      c->then = e1;
      c->test = parseOr();
      c->otherwise = skipName("else") ? parseCondexpr() : nullptr;
      e1 = c;
    }
    return e1;
  }

  // The op argument matters only for ExprKind::Binary; And and Or nodes keep the default.
  Expr* binary(ExprKind k, Expr* l, Expr* r, std::uint32_t line, BinOp op = BinOp::Add) {
    auto* b = expr<BinaryExpr>(k, line);
    b->op = op;
    b->left = l;
    b->right = r;
    return b;
  }

  Expr* parseOr() {
    Expr* left = parseAnd();
    while (isName(cur(), "or")) {
      std::uint32_t line = next().line;
      left = binary(ExprKind::Or, left, parseAnd(), line);
    }
    return left;
  }

  Expr* parseAnd() {
    Expr* left = parseNot();
    while (isName(cur(), "and")) {
      std::uint32_t line = next().line;
      left = binary(ExprKind::And, left, parseNot(), line);
    }
    return left;
  }

  // `not` binds looser than comparisons, so `not a == b` negates the comparison. Each stacked
  // `not` adds one nesting level.
  Expr* parseNot() {
    if (isName(cur(), "not")) {
      Nest guard(*this);
      std::uint32_t line = next().line;
      auto* u = expr<UnaryExpr>(ExprKind::Not, line);
      u->operand = parseNot();
      return u;
    }
    return parseCompare();
  }

  // Chains such as `a < b < c` become one CompareExpr holding the first operand and a list of
  // (operator, operand) pairs.
  Expr* parseCompare() {
    std::uint32_t line = cur().line;
    Expr* first = parseMath1();
    std::vector<std::pair<CmpOp, Expr*>> rest;
    while (true) {
      const Token& t = cur();
      CmpOp op;
      if (t.type == Tok::Op && t.text == "==") {
        op = CmpOp::Eq;
      } else if (t.type == Tok::Op && t.text == "!=") {
        op = CmpOp::Ne;
      } else if (t.type == Tok::Op && t.text == "<") {
        op = CmpOp::Lt;
      } else if (t.type == Tok::Op && t.text == "<=") {
        op = CmpOp::Le;
      } else if (t.type == Tok::Op && t.text == ">") {
        op = CmpOp::Gt;
      } else if (t.type == Tok::Op && t.text == ">=") {
        op = CmpOp::Ge;
      } else if (isName(t, "in")) {
        op = CmpOp::In;
      } else if (isName(t, "not") && isName(peek(), "in")) {
        next();
        op = CmpOp::NotIn;
      } else {
        break;
      }
      next();
      rest.emplace_back(op, parseMath1());
    }
    if (rest.empty()) return first;
    auto* c = expr<CompareExpr>(ExprKind::Compare, line);
    c->first = first;
    c->rest = a_.copy(rest);
    return c;
  }

  // `+` and `-` bind looser than `~`, so `a ~ b + c` concatenates first and adds after.
  Expr* parseMath1() {
    Expr* left = parseConcat();
    while (isOp(cur(), "+") || isOp(cur(), "-")) {
      const Token& t = next();
      left = binary(ExprKind::Binary, left, parseConcat(), t.line, t.text == "+" ? BinOp::Add : BinOp::Sub);
    }
    return left;
  }

  // Consecutive `~` operands are collected into one flat Concat node instead of nested binaries.
  Expr* parseConcat() {
    std::uint32_t line = cur().line;
    std::vector<Expr*> items{parseMath2()};
    while (skipOp("~")) items.push_back(parseMath2());
    if (items.size() == 1) return items.front();
    auto* c = expr<SeqExpr>(ExprKind::Concat, line);
    c->items = a_.copy(items);
    return c;
  }

  // `*`, `/`, `//` and `%` share one level and are left-associative.
  Expr* parseMath2() {
    Expr* left = parsePow();
    while (true) {
      const Token& t = cur();
      BinOp op;
      if (isOp(t, "*")) {
        op = BinOp::Mul;
      } else if (isOp(t, "/")) {
        op = BinOp::Div;
      } else if (isOp(t, "//")) {
        op = BinOp::FloorDiv;
      } else if (isOp(t, "%")) {
        op = BinOp::Mod;
      } else {
        break;
      }
      next();
      left = binary(ExprKind::Binary, left, parsePow(), t.line, op);
    }
    return left;
  }

  // Left-associative, so `2 ** 3 ** 2` is (2 ** 3) ** 2, which is 64.
  Expr* parsePow() {
    Expr* left = parseUnary(true);
    while (isOp(cur(), "**")) {
      std::uint32_t line = next().line;
      left = binary(ExprKind::Binary, left, parseUnary(true), line, BinOp::Pow);
    }
    return left;
  }

  // The sign's operand is parsed without filters, and the filters then apply to the signed value:
  // `-x|abs` is (-x)|abs. A sign also binds tighter than `**`, so `-2 ** 2` is 4.
  Expr* parseUnary(bool withFilter) {
    Nest guard(*this);
    const Token& t = cur();
    Expr* e;
    if (isOp(t, "-") || isOp(t, "+")) {
      next();
      auto* u = expr<UnaryExpr>(t.text == "-" ? ExprKind::Neg : ExprKind::Pos, t.line);
      u->operand = parseUnary(false);
      e = u;
    } else {
      e = parsePrimary();
    }
    e = parsePostfix(e);
    if (withFilter) e = parseFilterExpr(e);
    return e;
  }

  Expr* constant(Value v, std::uint32_t line) {
    auto* c = expr<ConstExpr>(ExprKind::Const, line);
    c->value = std::move(v);
    return c;
  }

  Value parseNumber(const Token& t) {
    std::string digits;
    digits.reserve(t.text.size());
    for (char ch : t.text) {
      // Underscores are digit separators, so `1_000` reads as 1000.
      if (ch != '_') digits.push_back(ch);
    }
    if (t.type == Tok::Float) {
      double d = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) fail("invalid number literal");
      return Value(d);
    }
    int base = 10;
    std::size_t skip = 0;
    // A base prefix needs at least one digit after it; a bare `0x` stays base 10 and fails.
    if (digits.size() > 2 && digits[0] == '0') {
      char p = static_cast<char>(digits[1] | 0x20);
      if (p == 'x') base = 16;
      if (p == 'o') base = 8;
      if (p == 'b') base = 2;
      if (base != 10) skip = 2;
    }
    std::int64_t i = 0;
    auto r = std::from_chars(digits.data() + skip, digits.data() + digits.size(), i, base);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond 64 bits: kept as the nearest float rather than refused.
      double d = 0;
      // Rebuilds the value digit by digit in double; hexValue gives the right digit value in bases
      // 2, 8, 10 and 16. The decimal 18446744073709551616 becomes about 1.8447e19.
      for (std::size_t k = skip; k < digits.size(); ++k) d = d * base + hexValue(digits[k]);
      return Value(d);
    }
    if (r.ec != std::errc()) fail("invalid number literal");
    return Value(i);
  }

  Expr* parsePrimary() {
    const Token& t = cur();
    switch (t.type) {
      case Tok::Name: {
        next();
        // Both the lower-case and the capitalized spellings of the constants are accepted.
        if (t.text == "true" || t.text == "True") return constant(Value(true), t.line);
        if (t.text == "false" || t.text == "False") return constant(Value(false), t.line);
        if (t.text == "none" || t.text == "None") return constant(Value::none(), t.line);
        if (t.text == "varargs" || t.text == "kwargs" || t.text == "caller") {
          // Flags every macro and caller on the stack, not only the innermost one, so a caller
          // body using varargs also marks its enclosing macro.
          for (MacroDef* m : macros_) {
            if (t.text == "varargs") m->catchVarargs = true;
            if (t.text == "kwargs") m->catchKwargs = true;
            if (t.text == "caller") m->catchCaller = true;
          }
        }
        auto* n = expr<NameExpr>(ExprKind::Name, t.line);
        n->name = t.text;
        return n;
      }
      case Tok::String: {
        std::string s = decodeString(next().text);
        while (cur().type == Tok::String) s += decodeString(next().text);
        return constant(Value(std::move(s)), t.line);
      }
      case Tok::Int:
      case Tok::Float:
        next();
        return constant(parseNumber(t), t.line);
      case Tok::Op:
        if (t.text == "(") {
          next();
          // Inside parentheses the empty tuple is allowed and a single expression returns
          // unwrapped.
          Expr* e = parseTuple(false, true, {}, true);
          expectOp(")");
          return e;
        }
        if (t.text == "[") return parseList();
        if (t.text == "{") return parseDict();
        break;
      default:
        break;
    }
    // Tag ends get a described token in the message; any other token is quoted by its text.
    if (t.type == Tok::VarEnd || t.type == Tok::BlockEnd || t.type == Tok::Eof) {
      fail("unexpected " + describeToken(t));
    }
    fail("unexpected '" + std::string(t.text) + "'");
  }

  Expr* parseList() {
    std::uint32_t line = next().line;
    std::vector<Expr*> items;
    while (!isOp(cur(), "]")) {
      if (!items.empty()) {
        expectOp(",");
        // A trailing comma is allowed: `[1, 2,]`.
        if (isOp(cur(), "]")) break;
      }
      items.push_back(parseExpression(true));
    }
    expectOp("]");
    auto* l = expr<SeqExpr>(ExprKind::List, line);
    l->items = a_.copy(items);
    return l;
  }

  Expr* parseDict() {
    std::uint32_t line = next().line;
    std::vector<std::pair<Expr*, Expr*>> items;
    while (!isOp(cur(), "}")) {
      if (!items.empty()) {
        expectOp(",");
        // A trailing comma is allowed in dict literals too; each entry is `key: value`.
        if (isOp(cur(), "}")) break;
      }
      Expr* k = parseExpression(true);
      expectOp(":");
      items.emplace_back(k, parseExpression(true));
    }
    expectOp("}");
    auto* d = expr<DictExpr>(ExprKind::Dict, line);
    d->items = a_.copy(items);
    return d;
  }

  Expr* parsePostfix(Expr* e) {
    while (true) {
      const Token& t = cur();
      if (isOp(t, ".")) {
        next();
        const Token& a = next();
        if (a.type == Tok::Name) {
          auto* x = expr<AttrExpr>(ExprKind::Attr, a.line);
          x->obj = e;
          x->name = a.text;
          e = x;
        } else if (a.type == Tok::Int) {
          auto* x = expr<ItemExpr>(ExprKind::Item, a.line);
          x->obj = e;
          x->key = constant(parseNumber(a), a.line);
          e = x;
        } else {
          fail("expected name or number", a.line);
        }
      } else if (isOp(t, "[")) {
        e = parseSubscript(e);
      } else if (isOp(t, "(")) {
        e = parseCall(e);
      } else {
        return e;
      }
    }
  }

  Expr* parseSubscript(Expr* obj) {
    std::uint32_t line = next().line;
    std::vector<Expr*> keys;
    SliceExpr* slice = nullptr;
    while (!isOp(cur(), "]")) {
      if (!keys.empty() || slice) expectOp(",");
      Expr* start = nullptr;
      // A subscript that starts with `:` has no start, as in `x[:2]`.
      if (!isOp(cur(), ":")) {
        start = parseExpression(true);
        // With no `:` after it, the expression is a plain key, and the loop goes on to expect a
        // comma or `]`.
        if (!isOp(cur(), ":")) {
          keys.push_back(start);
          continue;
        }
      }
      if (slice || !keys.empty()) fail("a slice cannot be combined with other subscripts");
      next();  // ':'
      slice = expr<SliceExpr>(ExprKind::Slice, line);
      slice->obj = obj;
      slice->start = start;
      // The stop is null when `]`, `,` or a second `:` follows, so `x[1:]` and `x[::2]` parse.
      slice->stop = (isOp(cur(), "]") || isOp(cur(), ",") || isOp(cur(), ":")) ? nullptr : parseExpression(true);
      slice->step = nullptr;
      if (skipOp(":")) slice->step = (isOp(cur(), "]") || isOp(cur(), ",")) ? nullptr : parseExpression(true);
    }
    expectOp("]");
    if (slice) {
      if (!keys.empty()) fail("a slice cannot be combined with other subscripts", line);
      return slice;
    }
    if (keys.empty()) fail("expected a subscript", line);
    auto* item = expr<ItemExpr>(ExprKind::Item, line);
    item->obj = obj;
    // Several keys form a tuple key: `x[1, 2]` looks up the tuple (1, 2).
    if (keys.size() == 1) {
      item->key = keys.front();
    } else {
      auto* t = expr<SeqExpr>(ExprKind::Tuple, line);
      t->items = a_.copy(keys);
      item->key = t;
    }
    return item;
  }

  CallArgs parseCallArgs() {
    CallArgs args;
    std::vector<Expr*> positional;
    std::vector<std::pair<std::string_view, Expr*>> keywords;
    expectOp("(");
    bool any = false;
    while (!isOp(cur(), ")")) {
      if (any) {
        expectOp(",");
        if (isOp(cur(), ")")) break;
      }
      any = true;
      // `*args` and `**kwargs` can each appear once. Any positional argument must come before
      // keyword and star arguments, and keywords cannot follow `**`.
      if (skipOp("*")) {
        args.star = parseExpression(true);
      } else if (skipOp("**")) {
        args.dstar = parseExpression(true);
      } else if (cur().type == Tok::Name && isOp(peek(), "=")) {
        std::string_view key = next().text;
        next();
        if (args.dstar) fail("invalid argument syntax");
        keywords.emplace_back(key, parseExpression(true));
      } else {
        if (!keywords.empty() || args.star || args.dstar) fail("invalid argument syntax");
        positional.push_back(parseExpression(true));
      }
    }
    expectOp(")");
    args.positional = a_.copy(positional);
    args.keywords = a_.copy(keywords);
    return args;
  }

  Expr* parseCall(Expr* callee) {
    std::uint32_t line = cur().line;
    auto* c = expr<CallExpr>(ExprKind::Call, line);
    c->callee = callee;
    c->args = parseCallArgs();
    return c;
  }

  std::string_view parseDottedName() {
    const Token& first = cur();
    // For `a.b.c` the result is the source span from `a` to `c`, dots included. This relies on the
    // tokens' text pointing into one contiguous source buffer.
    std::string_view name = expectName();
    while (isOp(cur(), ".") && peek().type == Tok::Name) {
      next();
      const Token& part = next();
      // Dotted names are one span of the source.
      name = std::string_view(first.text.data(), static_cast<std::size_t>(part.text.data() + part.text.size() - first.text.data()));
    }
    return name;
  }

  FilterExpr* parseOneFilter(Expr* input) {
    std::uint32_t line = cur().line;
    auto* f = expr<FilterExpr>(ExprKind::Filter, line);
    f->input = input;
    f->name = parseDottedName();
    // Filters are resolved when parsing, so an unknown filter name fails here even if it is never
    // rendered.
    f->filter = findFilter(f->name);
    if (!f->filter) fail("No filter named '" + std::string(f->name) + "'.", line);
    if (isOp(cur(), "(")) f->args = parseCallArgs();
    return f;
  }

  // `|f(x)|g` applied to `input`; startInline: the first filter has no leading pipe.
  Expr* parseFilterChain(Expr* input, bool startInline) {
    Expr* e = input;
    bool first = startInline;
    while (first || isOp(cur(), "|")) {
      if (!first) next();
      first = false;
      e = parseOneFilter(e);
    }
    return e;
  }

  Expr* parseTest(Expr* input) {
    std::uint32_t line = next().line;  // 'is'
    // `is not` wraps the test in a Not node at the end.
    bool negated = skipName("not");
    auto* t = expr<TestExpr>(ExprKind::Test, line);
    t->input = input;
    t->name = parseDottedName();
    t->test = findTest(t->name);
    if (!t->test) fail("No test named '" + std::string(t->name) + "'.", line);
    const Token& c = cur();
    // Arguments come in parentheses or as one bare operand, as in `x is divisibleby 3`. The
    // excluded names keep `x is defined and y` from reading `and` as an argument.
    if (isOp(c, "(")) {
      t->args = parseCallArgs();
    } else if ((c.type == Tok::Name || c.type == Tok::String || c.type == Tok::Int || c.type == Tok::Float ||
                isOp(c, "[") || isOp(c, "{")) &&
               !isName(c, "else") && !isName(c, "or") && !isName(c, "and")) {
      if (isName(c, "is")) fail("You cannot chain multiple tests with is");
      // A bare argument is a primary with postfix only, with no operators or filters.
      Expr* arg = parsePostfix(parsePrimary());
      std::vector<Expr*> one{arg};
      t->args.positional = a_.copy(one);
    }
    if (!negated) return t;
    auto* n = expr<UnaryExpr>(ExprKind::Not, line);
    n->operand = t;
    return n;
  }

  // Filters, tests and calls chain left to right, so `x|f is t` tests the filtered value and a `(`
  // after a filter calls its result.
  Expr* parseFilterExpr(Expr* e) {
    while (true) {
      if (isOp(cur(), "|")) {
        next();
        e = parseOneFilter(e);
      } else if (isName(cur(), "is")) {
        e = parseTest(e);
      } else if (isOp(cur(), "(")) {
        e = parseCall(e);
      } else {
        return e;
      }
    }
  }

  // The template being filled in: its root, blocks and extends name are set while parsing.
  Compiled& c_;
  // Arena owning every node and copied array this parser creates.
  Arena& a_;
  std::vector<Token> toks_;
  // Index of the current token, never past the last one.
  std::size_t i_ = 0;
  // Number of open Nest guards, checked against kMaxNesting.
  int depth_ = 0;
  // Macro and caller definitions whose bodies are being parsed, innermost last.
  std::vector<MacroDef*> macros_;
};

}  // namespace

// Parses c's source into c.root with a fresh Parser and throws TemplateError on the first syntax
// error.
void parseTemplate(Compiled& c) { Parser(c).run(); }

}  // namespace kiln::jinja::detail
