/*
 * Feeds markdown texts to parseAnnotation and checks the template name, block name and body it
 * extracts. The Found cases show how an annotation is matched, removed from the body, and how the
 * body is trimmed. The NotFound cases show texts that give an empty template and block and leave
 * the body unchanged. A last test shows how resolveTemplateName joins a name onto a directory.
 */
#include "markdown/annotation.h"

#include <gtest/gtest.h>

#include <string>

namespace kiln::markdown {
namespace {

// Empty tmpl and block mean no annotation is expected; body is then the content unchanged,
// untrimmed.
struct Case {
  const char* name;
  std::string content;
  std::string tmpl;
  std::string block;
  std::string body;
};

// Makes gtest failure output show the case name and the quoted content.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ": " << ::testing::PrintToString(c.content); }

class AnnotationTest : public ::testing::TestWithParam<Case> {};

TEST_P(AnnotationTest, Parses) {
  const Case& c = GetParam();
  Annotation a = parseAnnotation(c.content);
  EXPECT_EQ(a.Template, c.tmpl);
  EXPECT_EQ(a.Block, c.block);
  EXPECT_EQ(a.Body, c.body);
}

// Matched annotations are removed but the text around them is kept. For example, "# Hi\n\n" and
// "\n\ntext\n" join into "# Hi\n\n\n\ntext" once the end is trimmed. Every copy of the same
// annotation is removed, and so is a later different one. A candidate that fails to match stays in
// the body. Trimming covers Unicode spaces such as NBSP and U+2028, but not a lone invalid byte.
INSTANTIATE_TEST_SUITE_P(
    Found, AnnotationTest,
    ::testing::Values(
        Case{"first_line", "<!-- _base:content -->\n# Hi\n", "_base", "content", "# Hi"},
        Case{"anywhere_in_text", "# Hi\n\n<!-- _base:main -->\n\ntext\n", "_base", "main", "# Hi\n\n\n\ntext"},
        Case{"every_white_space_kind", "<!--\t\r\n\f _base:content \t\r\n\f-->x", "_base", "content", "x"},
        Case{"many_spaces", "<!--    _base:content    -->x", "_base", "content", "x"},
        Case{"name_with_dir_and_spaces", "<!-- _layouts/my base:content -->", "_layouts/my base", "content", ""},
        Case{"newline_in_template_name", "<!-- _a\nb:content -->x", "_a\nb", "content", "x"},
        Case{"name_runs_to_first_colon", "<!-- _a -->b:c -->x", "_a -->b", "c", "x"},
        Case{"block_ends_at_white_space", "<!-- _a:b:c -->x", "_a", "b:c", "x"},
        Case{"two_annotations_first_wins", "<!-- _one:a -->\nmid\n<!-- _two:b -->\nend", "_one", "a", "mid\n\nend"},
        Case{"repeated_same_annotation", "<!-- _a:b --><!-- _a:b -->x<!-- _a:b -->", "_a", "b", "x"},
        Case{"latin1_byte_in_name", "<!-- _b\xe9:content -->x", "_b\xe9", "content", "x"},
        Case{"invalid_utf8_in_block", "<!-- _base:c\xff\xfe -->\xc3x", "_base", "c\xff\xfe", "\xc3x"},
        Case{"utf8_in_name", "<!-- _caf\xc3\xa9:content -->x", "_caf\xc3\xa9", "content", "x"},
        Case{"first_candidate_not_annotation", "<!--_a:b -->\n<!-- _c:d -->\ny", "_c", "d", "<!--_a:b -->\n\ny"},
        Case{"vertical_tab_in_block", "<!-- _a:b\vc -->x", "_a", "b\vc", "x"},
        Case{"trims_unicode_space", "\xc2\xa0\xe3\x80\x80<!-- _a:b -->\n text \xe2\x80\xa8", "_a", "b", "text"},
        Case{"keeps_invalid_trailing_byte", "<!-- _a:b --> x \xa0", "_a", "b", "x \xa0"}));

// No match when the white space after "<!--" or before "-->" is missing, when the name lacks a
// leading underscore, or when the block is empty or starts with a space.
INSTANTIATE_TEST_SUITE_P(
    NotFound, AnnotationTest,
    ::testing::Values(
        Case{"none", "  # Hi\n", "", "", "  # Hi\n"},
        Case{"no_space_after_open", "<!--_base:content -->", "", "", "<!--_base:content -->"},
        Case{"no_space_before_close", "<!-- _base:content-->", "", "", "<!-- _base:content-->"},
        Case{"no_spaces_at_all", "<!--_base:content-->", "", "", "<!--_base:content-->"},
        Case{"vertical_tab_is_not_space", "<!--\v_base:content -->", "", "", "<!--\v_base:content -->"},
        Case{"no_underscore", "<!-- base:content -->", "", "", "<!-- base:content -->"},
        Case{"empty_block", "<!-- _base: -->", "", "", "<!-- _base: -->"},
        Case{"no_colon", "<!-- _base -->", "", "", "<!-- _base -->"},
        Case{"space_before_colon_block_missing", "<!-- _base: content -->", "", "", "<!-- _base: content -->"}));

// The name and ".jinja2" are appended to the directory as they are; ".." segments are not
// resolved.
TEST(ResolveTemplateName, JoinsWithoutCleaning) {
  EXPECT_EQ(resolveTemplateName("_base", "/srv/site"), "/srv/site/_base.jinja2");
  EXPECT_EQ(resolveTemplateName("_layouts/../_x", "/srv/site"), "/srv/site/_layouts/../_x.jinja2");
  EXPECT_EQ(resolveTemplateName("_a b", "/p"), "/p/_a b.jinja2");
}

}  // namespace
}  // namespace kiln::markdown
