// Templates that name other templates, with real files in a temporary directory: the
// `extends` chain resolved at compile time against each template's own directory, blocks,
// and include/import resolved while rendering against the page's directory.

#include <gtest/gtest.h>

#include <string>

#include "jinja/jinja.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace kiln::jinja {
namespace {

using testing::TempDir;

// Tests templates that name other templates, using real files written into a temporary directory
// for each test. renderPage compiles the file by its full path and renders it with that file's
// directory as the page directory. A parent named by extends is loaded at compile time, relative
// to the template that extends it, so a missing or broken parent is a compile error. Include and
// import are resolved while rendering, so their failures come back as render errors naming the
// including line. Results are compared as text, with failures carrying a "COMPILE ERROR: " or
// "RENDER ERROR: " prefix.
class TemplateFiles : public ::testing::Test {
 protected:
  // Compiles and renders the page at `relative`, with its directory as the page directory.
  std::string renderPage(const std::string& relative, const values::HostMap& context = {}) {
    std::string path = dir_.path() + "/" + relative;
    auto t = compileFile(path);
    if (!t.ok()) return "COMPILE ERROR: " + t.error().message;
    auto r = render(*t, context, util::dirName(path));
    if (!r.ok()) return "RENDER ERROR: " + r.error().message;
    return *r;
  }

  // A fixture is created for each test, so every test starts with a directory holding only the
  // files it writes itself.
  TempDir dir_;
};

// For child, traced: child's title "Child-" plus super(), which is mid's "Mid-" plus base's
// "Base", inside base's layout. The result is "<Child-Mid-Base|B>".
TEST_F(TemplateFiles, BlocksTakeTheLowestDefinitionUpTheChain) {
  dir_.write("_base.jinja2", "<{% block title %}Base{% endblock %}|{% block body %}B{% endblock %}>\n");
  dir_.write("_mid.jinja2", "{% extends '_base.jinja2' %}{% block title %}Mid-{{ super() }}{% endblock %}");
  dir_.write("child.jinja2", "{% extends '_mid.jinja2' %}{% block title %}Child-{{ super() }}{% endblock %}");
  // self.title() renders the title block as resolved for this page, "Mid-Base", inside the body.
  dir_.write("self.jinja2", "{% extends '_mid.jinja2' %}{% block body %}{{ self.title() }}{% endblock %}");
  dir_.write("outside.jinja2",
             "before {% set t = 1 %}{% extends '_base.jinja2' %}dropped{% block body %}{{ t }}{{ u }}{% endblock %}"
             "{% set u = 2 %}");
  dir_.write("_mid_text.jinja2", "mid text {% extends '_base.jinja2' %}{% block title %}M{% endblock %}");
  // The text of both page and _mid_text is dropped; only their lowest block definitions reach
  // _base: title M and body P.
  dir_.write("via_mid.jinja2", "page {% block body %}P{% endblock %} text{% extends '_mid_text.jinja2' %}");
  // `flag` is undefined, so the extends inside the if never runs and the body block renders in
  // place.
  dir_.write("maybe.jinja2", "kept {% if flag %}{% extends '_base.jinja2' %}{% endif %}{% block body %}b{% endblock %}");
  EXPECT_EQ(renderPage("child.jinja2"), "<Child-Mid-Base|B>");
  EXPECT_EQ(renderPage("self.jinja2"), "<Mid-Base|Mid-Base>");
  // Only the topmost parent writes: a child's text outside its blocks is not output, before
  // or after `extends` (unlike Jinja2, which writes what comes before it), and at any level
  // of the chain. Top-level assignments anywhere in the child are seen by the blocks.
  EXPECT_EQ(renderPage("outside.jinja2"), "<Base|12>");
  EXPECT_EQ(renderPage("via_mid.jinja2"), "<M|P>");
  // An `extends` that does not run leaves the template to write on its own.
  EXPECT_EQ(renderPage("maybe.jinja2"), "kept b");
}

TEST_F(TemplateFiles, NestedScopedAndRequiredBlocks) {
  // inner overrides only b, so a keeps its 1 and 3 around "X2", giving "1X23". Overriding a
  // replaces everything in it, including the nested b, leaving "Y".
  dir_.write("_nested.jinja2", "{% block a %}1{% block b %}2{% endblock %}3{% endblock %}");
  dir_.write("inner.jinja2", "{% extends '_nested.jinja2' %}{% block b %}X{{ super() }}{% endblock %}");
  dir_.write("outer.jinja2", "{% extends '_nested.jinja2' %}{% block a %}Y{% endblock %}");
  // The plain block cannot see the loop variable and prints "[]". The scoped block sees i, giving
  // "[]1[]2".
  dir_.write("loops.jinja2",
             "{% for i in [1, 2] %}{% block plain %}[{{ i }}]{% endblock %}{% block sc scoped %}{{ i }}{% endblock %}"
             "{% endfor %}");
  // The required block holds only a comment and spaces. A child that does not override it fails at
  // render time.
  dir_.write("_req.jinja2", "<{% block r required %} {# fill me #} {% endblock %}>");
  dir_.write("req_missing.jinja2", "{% extends '_req.jinja2' %}");
  dir_.write("req_given.jinja2", "{% extends '_req.jinja2' %}{% block r %}given{% endblock %}");
  EXPECT_EQ(renderPage("inner.jinja2"), "1X23");
  EXPECT_EQ(renderPage("outer.jinja2"), "Y");
  EXPECT_EQ(renderPage("loops.jinja2"), "[]1[]2");
  // The scoped tag in the parent decides: an override and its super() see the loop variable.
  dir_.write("_scoped.jinja2", "{% for i in [1, 2] %}{% block x scoped %}<{{ i }}>{% endblock %}{% endfor %}");
  dir_.write("over.jinja2", "{% extends '_scoped.jinja2' %}{% block x %}[{{ i }}{{ super() }}]{% endblock %}");
  EXPECT_EQ(renderPage("over.jinja2"), "[1<1>][2<2>]");
  EXPECT_EQ(renderPage("req_given.jinja2"), "<given>");
  // The error names the parent file and line where the required block is declared, not the page
  // that extends it.
  EXPECT_NE(renderPage("req_missing.jinja2").find("RENDER ERROR: " + dir_.path() + "/_req.jinja2:1: Required block 'r' not found"),
            std::string::npos)
      << renderPage("req_missing.jinja2");
}

TEST_F(TemplateFiles, ExtendsResolvesAgainstEachTemplatesDirectoryAndIncludesAgainstThePage) {
  // The layout includes _partials/nav.jinja2: found next to the page, not next to the layout.
  dir_.write("_layouts/base.jinja2", "[{% include '_partials/nav.jinja2' %}]{% block content %}{% endblock %}");
  dir_.write("_layouts/_partials/nav.jinja2", "layout's nav");
  dir_.write("blog/_partials/nav.jinja2", "blog nav {% include 'item.jinja2' %}");
  dir_.write("blog/_partials/item.jinja2", "(item beside the partial)");
  dir_.write("blog/item.jinja2", "(item beside the page)");
  // The extends path is taken relative to blog/. The layout's include of _partials/nav.jinja2 is
  // then found under blog/. The partial's own include of item.jinja2 finds the copy in
  // blog/_partials, not the one in blog/.
  dir_.write("blog/post.jinja2", "{% extends '../_layouts/base.jinja2' %}{% block content %}post{% endblock %}");
  // An absolute include path is used as it stands, whatever the page directory.
  dir_.write("blog/abs.jinja2", "{% include '" + dir_.path() + "/blog/item.jinja2' %}");
  EXPECT_EQ(renderPage("blog/post.jinja2"), "[blog nav (item beside the partial)]post");
  EXPECT_EQ(renderPage("blog/abs.jinja2"), "(item beside the page)");
}

TEST_F(TemplateFiles, IncludeVariants) {
  dir_.write("_nav.jinja2", "nav[{{ who }}{{ loop.index }}]");
  dir_.write("_sets.jinja2", "{% set leaked = 1 %}");
  // Traced: with context the include sees "me". Without context `who` is empty. Inside the loop it
  // sees the loop variable, but loop.index prints empty. A missing file with ignore missing writes
  // nothing. A list takes its first existing name. A computed name works. A set inside the
  // included file does not leak back, so `leaked` is empty.
  dir_.write("page.jinja2",
             "{% set who = 'me' %}{% include '_nav.jinja2' %}|{% include '_nav.jinja2' without context %}|"
             "{% for who in ['a', 'b'] %}{% include '_nav.jinja2' %}{% endfor %}|"
             "{% include 'gone.jinja2' ignore missing %}|{% include ['gone.jinja2', '_nav.jinja2'] %}|"
             "{% set name = '_nav' %}{% include name ~ '.jinja2' %}|{% include '_sets.jinja2' %}{{ leaked }}");
  EXPECT_EQ(renderPage("page.jinja2"), "nav[me]|nav[]|nav[a]nav[b]||nav[me]|nav[me]|");
}

TEST_F(TemplateFiles, ImportAndFromImport) {
  // Only macros and top-level sets whose names lack a leading underscore are exported; the
  // trailing text is never written by an import.
  dir_.write("_macros.jinja2",
             "{% macro hello(n) %}Hello {{ n }}!{% endmacro %}{% set _private = 1 %}{% set pub = 2 %}"
             "{% macro who() %}{{ name }}{% endmacro %}text is not exported");
  dir_.write("page.jinja2",
             "{% set name = 'W' %}{% import '_macros.jinja2' as m %}{{ m.hello('x') }}{{ m.pub }}[{{ m._private }}]"
             "[{{ m.who() }}]{% import '_macros.jinja2' as c with context %}[{{ c.who() }}]"
             "{% from '_macros.jinja2' import hello, hello as h2, pub %}{{ hello(1) }}{{ h2(2) }}{{ pub }}");
  // A plain import cannot see the page's `name`, so who() gives "[]", while the `with context`
  // import gives "[W]". `_private` is not exported and prints empty.
  EXPECT_EQ(renderPage("page.jinja2"), "Hello x!2[][][W]Hello 1!Hello 2!2");
}

TEST_F(TemplateFiles, MissingTemplatesAndErrorsInOtherFiles) {
  dir_.write("no_parent.jinja2", "\n{% extends '_missing.jinja2' %}");
  dir_.write("no_include.jinja2", "ok\n\n{% include '_missing.jinja2' %}");
  dir_.write("_broken.jinja2", "fine\n{% if %}");
  dir_.write("bad_include.jinja2", "{% include '_broken.jinja2' %}");
  dir_.write("bad_parent.jinja2", "{% extends '_broken.jinja2' %}");
  dir_.write("_fails.jinja2", "{{ 1 // 0 }}");
  dir_.write("render_fails.jinja2", "{% include '_fails.jinja2' %}");
  const std::string d = dir_.path();
  // An extends that cannot be resolved fails at compile time and names the page line holding the
  // extends.
  EXPECT_EQ(renderPage("no_parent.jinja2"),
            "COMPILE ERROR: " + d + "/no_parent.jinja2:2: template '_missing.jinja2' not found");
  EXPECT_EQ(renderPage("no_include.jinja2"),
            "RENDER ERROR: " + d + "/no_include.jinja2:3: template '_missing.jinja2' not found");
  EXPECT_EQ(renderPage("bad_parent.jinja2"),
            "COMPILE ERROR: " + d + "/_broken.jinja2:2: Expected an expression, got end of statement block");
  // A broken include is a render error at the include line, followed by the included file's own
  // compile error with its path and line. A broken parent reports only the parent's location.
  EXPECT_EQ(renderPage("bad_include.jinja2"), "RENDER ERROR: " + d + "/bad_include.jinja2:1: " + d +
                                                  "/_broken.jinja2:2: Expected an expression, got end of statement block");
  // A render failure inside an included file names only that file and line.
  EXPECT_EQ(renderPage("render_fails.jinja2"),
            "RENDER ERROR: " + d + "/_fails.jinja2:1: integer division or modulo by zero");
}

TEST_F(TemplateFiles, RecursionThroughFilesEndsInAnError) {
  dir_.write("self_include.jinja2", "x{% include 'self_include.jinja2' %}");
  dir_.write("a.jinja2", "{% extends 'b.jinja2' %}");
  dir_.write("b.jinja2", "{% extends 'a.jinja2' %}");
  // The self-include fails on the render recursion limit, while two templates extending each other
  // fail on the length limit of the extends chain.
  EXPECT_NE(renderPage("self_include.jinja2").find("maximum recursion depth exceeded"), std::string::npos);
  EXPECT_NE(renderPage("a.jinja2").find("extends chain too long"), std::string::npos);
}

TEST_F(TemplateFiles, CompileStringStandsInTheGivenDirectory) {
  // A page body compiled from memory as if it were a file beside the layout.
  dir_.write("_base.jinja2", "<main>{% block content %}{% endblock %}</main>{% include '_foot.jinja2' %}");
  dir_.write("_foot.jinja2", "<footer>");
  std::string child = "{% extends \"_base.jinja2\" %}\n\n{% block content %}\n<h1>Hi</h1>\n\n{% endblock %}";
  // Only the given path's directory matters here: extends resolves "_base.jinja2" next to it, as
  // if the source were a file there.
  auto t = compileString(child, dir_.path() + "/.md_dyn__base_jinja2.jinja2");
  ASSERT_TRUE(t.ok()) << t.error().message;
  auto r = render(*t, {}, dir_.path());
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The child's text outside the block, two newlines, is dropped, and the block keeps its inner
  // newlines: "\n<h1>Hi</h1>\n\n".
  EXPECT_EQ(*r, "<main>\n<h1>Hi</h1>\n\n</main><footer>");

  auto bad = compileString("{% extends \"_base.jinja2\" %}{% block main-content %}{% endblock %}",
                           dir_.path() + "/.md_dyn__base_jinja2.jinja2");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("Block names in Jinja have to be valid Python identifiers"), std::string::npos);
}

TEST_F(TemplateFiles, FileNewlinesAreNormalised) {
  // "a\r\nb\rc\r\n" normalises to "a\nb\nc\n" and then loses its final newline.
  dir_.write("crlf.jinja2", "a\r\nb\rc\r\n");
  dir_.write("two.jinja2", "x\n\n");
  EXPECT_EQ(renderPage("crlf.jinja2"), "a\nb\nc");
  EXPECT_EQ(renderPage("two.jinja2"), "x\n");
  // A file that was never written fails inside compileFile with a message starting "open ".
  EXPECT_EQ(renderPage("nothing.jinja2").rfind("COMPILE ERROR: open ", 0), 0u);
}

}  // namespace
}  // namespace kiln::jinja
