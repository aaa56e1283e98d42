#pragma once

// Owners for the C handles of cmark: a node tree, an iterator and a rendered buffer.

#include <cmark.h>

#include <memory>

namespace kiln::markdown {

struct CmarkNodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using CmarkNodePtr = std::unique_ptr<cmark_node, CmarkNodeFree>;

struct CmarkIterFree {
  void operator()(cmark_iter* it) const { cmark_iter_free(it); }
};
using CmarkIterPtr = std::unique_ptr<cmark_iter, CmarkIterFree>;

struct CmarkParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
using CmarkParserPtr = std::unique_ptr<cmark_parser, CmarkParserFree>;

// A buffer that cmark allocated; it must go back to the same allocator.
struct CmarkBufferFree {
  cmark_mem* mem;
  void operator()(char* p) const { mem->free(p); }
};
using CmarkBufferPtr = std::unique_ptr<char, CmarkBufferFree>;

}  // namespace kiln::markdown
