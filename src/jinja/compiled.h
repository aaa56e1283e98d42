#pragma once

// A compiled template: its source, syntax tree, blocks and the parent its `extends` names.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jinja/arena.h"
#include "jinja/ast.h"

namespace kiln::jinja::detail {

struct Compiled {
  std::string name;    // the path it was compiled as; used in messages
  std::string dir;     // base for `extends`, and for include/import when rendered as an included file
  std::string source;  // after newline normalisation; the tree's views point into it
  Arena arena;
  Body root;
  std::vector<BlockNode*> blocks;  // its own blocks, in source order
  std::string_view extendsName;    // empty when there is no `extends`
  std::uint32_t extendsLine = 0;
  std::shared_ptr<const Compiled> parent;

  const BlockNode* findBlock(std::string_view blockName) const {
    for (const BlockNode* b : blocks) {
      if (b->name == blockName) return b;
    }
    return nullptr;
  }
};

// "name:line: message": the engine's description of an error.
std::string locate(std::string_view name, std::uint32_t line, std::string_view message);

// Parses c.source into c.root, c.blocks and c.extendsName. Raises TemplateError whose message
// is already located.
void parseTemplate(Compiled& c);

}  // namespace kiln::jinja::detail

namespace kiln::jinja {
using detail::Compiled;
}
