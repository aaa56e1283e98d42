#pragma once

// The syntax tree of a compiled template. Nodes live in the template's arena; names are views
// into its source; constants are prebuilt values.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "jinja/builtins.h"
#include "jinja/value.h"

namespace kiln::jinja {

namespace detail {
struct Compiled;
}

enum class ExprKind : std::uint8_t {
  Const,
  Name,
  List,
  Tuple,
  Dict,
  Attr,
  Item,
  Slice,
  Call,
  Filter,
  Test,
  Neg,
  Pos,
  Not,
  Binary,
  And,
  Or,
  Concat,
  Compare,
  Cond,
};

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
enum class CmpOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Expr {
  ExprKind kind;
  std::uint32_t line;
};

struct ConstExpr : Expr {
  Value value;
};

struct NameExpr : Expr {
  std::string_view name;
};

// List, Tuple, Concat (operands of a ~ chain)
struct SeqExpr : Expr {
  std::span<Expr*> items;
};

struct DictExpr : Expr {
  std::span<std::pair<Expr*, Expr*>> items;
};

struct AttrExpr : Expr {
  Expr* obj;
  std::string_view name;
};

struct ItemExpr : Expr {
  Expr* obj;
  Expr* key;
};

struct SliceExpr : Expr {
  Expr* obj;
  Expr* start;  // each may be null
  Expr* stop;
  Expr* step;
};

struct CallArgs {
  std::span<Expr*> positional;
  std::span<std::pair<std::string_view, Expr*>> keywords;
  Expr* star = nullptr;   // *args
  Expr* dstar = nullptr;  // **kwargs
};

struct CallExpr : Expr {
  Expr* callee;
  CallArgs args;
};

// `input|name(args)`; in filter blocks and block sets the innermost input is null: the body text.
struct FilterExpr : Expr {
  Expr* input;
  const Filter* filter;
  std::string_view name;
  CallArgs args;
};

struct TestExpr : Expr {
  Expr* input;
  const Test* test;
  std::string_view name;
  CallArgs args;
};

// Neg, Pos, Not
struct UnaryExpr : Expr {
  Expr* operand;
};

// Binary (with op), And, Or
struct BinaryExpr : Expr {
  BinOp op;
  Expr* left;
  Expr* right;
};

struct CompareExpr : Expr {
  Expr* first;
  std::span<std::pair<CmpOp, Expr*>> rest;
};

struct CondExpr : Expr {
  Expr* test;
  Expr* then;
  Expr* otherwise;  // null: Undefined
};

// ---- statements

enum class NodeKind : std::uint8_t {
  Text,
  Print,
  If,
  For,
  Set,
  SetBlock,
  Macro,
  CallBlock,
  FilterBlock,
  With,
  Autoescape,
  Block,
  Extends,
  Include,
  Import,
  FromImport,
};

struct Node {
  NodeKind kind;
  std::uint32_t line;
};

using Body = std::span<Node*>;

struct TextNode : Node {
  std::string_view text;
};

struct PrintNode : Node {
  Expr* expr;
};

struct IfNode : Node {
  std::span<std::pair<Expr*, Body>> branches;
  Body otherwise;
};

// An assignment target: a name, a namespace attribute (ns.attr) or a tuple of targets.
struct Target {
  enum class Kind : std::uint8_t { Name, NsAttr, Tuple } kind;
  std::string_view name;
  std::string_view attr;
  std::span<Target*> items;
};

struct ForNode : Node {
  Target* target;
  Expr* iter;
  Expr* filter;  // the inline `if`, or null
  Body body;
  Body otherwise;
  bool recursive;
};

struct SetNode : Node {
  Target* target;
  Expr* value;
};

struct SetBlockNode : Node {
  Target* target;
  Expr* filter;  // null or a filter chain over the body
  Body body;
};

struct Param {
  std::string_view name;
  Expr* defaultValue;  // null: none
};

// Shared by macros and the anonymous macro a call block passes as `caller`.
struct MacroDef {
  std::string_view name;
  std::span<Param> params;
  Body body;
  bool catchVarargs = false;
  bool catchKwargs = false;
  bool catchCaller = false;
  const detail::Compiled* tmpl = nullptr;
  std::uint32_t line = 0;
};

struct MacroNode : Node {
  MacroDef def;
};

struct CallBlockNode : Node {
  CallExpr* call;
  MacroDef caller;
};

struct FilterBlockNode : Node {
  Expr* filter;
  Body body;
};

struct WithNode : Node {
  std::span<std::pair<Target*, Expr*>> assigns;
  Body body;
};

struct AutoescapeNode : Node {
  Expr* value;
  Body body;
};

struct BlockNode : Node {
  std::string_view name;
  Body body;
  bool scoped;
  bool required;
};

struct ExtendsNode : Node {};

struct IncludeNode : Node {
  Expr* name;
  bool ignoreMissing;
  bool withContext;
};

struct ImportNode : Node {
  Expr* name;
  std::string_view alias;
  bool withContext;
};

struct FromImportNode : Node {
  Expr* name;
  std::span<std::pair<std::string_view, std::string_view>> names;  // name, alias
  bool withContext;
};

}  // namespace kiln::jinja
