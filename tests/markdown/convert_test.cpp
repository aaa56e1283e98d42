/*
 * Checks markdownToHTML against fixed inputs, grouped into block output, raw HTML handling and
 * link or image destinations. It also checks the helpers escHTML, preFallback and
 * isDangerousDestination. Each case pairs a name and its markdown with the exact HTML expected.
 */
#include "markdown/convert.h"

#include <gtest/gtest.h>

#include <string>

namespace kiln::markdown {
namespace {

struct Case {
  const char* name;
  std::string markdown;
  std::string html;
};

// Makes gtest failure output show the case name and the quoted markdown.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ": " << ::testing::PrintToString(c.markdown); }

class ConvertTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertTest, GivesHtml) {
  const Case& c = GetParam();
  EXPECT_EQ(markdownToHTML(c.markdown), c.html) << "input: " << ::testing::PrintToString(c.markdown);
}

// The marker that stands in the output wherever raw HTML was dropped.
const std::string kOmitted = "<!-- raw HTML omitted -->";

// Void tags have no slash. Tables, strikethrough, bare URL links and typographic quotes are not
// produced. A NUL byte becomes U+FFFD. Empty input gives empty output.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ConvertTest,
    ::testing::Values(
        Case{"heading_and_emphasis", "# Hi\n\nSome *text*.", "<h1>Hi</h1>\n<p>Some <em>text</em>.</p>\n"},
        Case{"soft_break_is_newline", "one\ntwo\n", "<p>one\ntwo</p>\n"},
        Case{"hard_break_without_slash", "one  \ntwo\n", "<p>one<br>\ntwo</p>\n"},
        Case{"backslash_hard_break", "one\\\ntwo\n", "<p>one<br>\ntwo</p>\n"},
        Case{"thematic_break_without_slash", "a\n\n---\n", "<p>a</p>\n<hr>\n"},
        Case{"image_without_slash", "![alt *x*](/i.png \"T\")",
             "<p><img src=\"/i.png\" alt=\"alt x\" title=\"T\"></p>\n"},
        Case{"fenced_code_language", "```lua\nprint(1 < 2)\n```\n",
             "<pre><code class=\"language-lua\">print(1 &lt; 2)\n</code></pre>\n"},
        Case{"text_escaping", "a & b < c > d \"e\" 'f'\n", "<p>a &amp; b &lt; c &gt; d &quot;e&quot; 'f'</p>\n"},
        Case{"slash_gt_in_text_stays", "a /> b `c />`\n", "<p>a /&gt; b <code>c /&gt;</code></p>\n"},
        Case{"nul_becomes_replacement", std::string("a\0b\n", 4), "<p>a\xEF\xBF\xBD" "b</p>\n"},
        Case{"no_tables", "| a | b |\n|---|---|\n| 1 | 2 |\n", "<p>| a | b |\n|---|---|\n| 1 | 2 |</p>\n"},
        Case{"no_strikethrough", "~~x~~\n", "<p>~~x~~</p>\n"},
        Case{"no_bare_url_links", "see www.example.com and https://example.com\n",
             "<p>see www.example.com and https://example.com</p>\n"},
        Case{"angle_autolink", "<https://example.com/a?b=1>\n",
             "<p><a href=\"https://example.com/a?b=1\">https://example.com/a?b=1</a></p>\n"},
        Case{"email_autolink_gets_mailto", "<ann@example.com>\n",
             "<p><a href=\"mailto:ann@example.com\">ann@example.com</a></p>\n"},
        Case{"mailto_autolink_kept", "<MAILTO:ann@example.com>\n",
             "<p><a href=\"MAILTO:ann@example.com\">MAILTO:ann@example.com</a></p>\n"},
        Case{"no_typographic_quotes", "\"quoted\" -- dash...\n", "<p>&quot;quoted&quot; -- dash...</p>\n"},
        Case{"empty_input", "", ""}));

// A raw HTML block becomes the marker plus a newline. Each inline tag or comment becomes the
// marker, and the text between tags is kept. Inside image alt text and code spans, HTML is escaped
// as text.
INSTANTIATE_TEST_SUITE_P(
    RawHtml, ConvertTest,
    ::testing::Values(
        Case{"html_block", "<div>\n", kOmitted + "\n"},
        Case{"html_block_between_paragraphs", "a\n\n<div>\n*x*\n</div>\n\nb\n",
             "<p>a</p>\n" + kOmitted + "\n<p>b</p>\n"},
        Case{"html_comment_block", "<!-- note -->\n", kOmitted + "\n"},
        Case{"script_block", "<script>\nalert(1)\n</script>\n", kOmitted + "\n"},
        Case{"inline_tags", "a <span>b</span> c\n", "<p>a " + kOmitted + "b" + kOmitted + " c</p>\n"},
        Case{"inline_comment", "a <!-- c --> d\n", "<p>a " + kOmitted + " d</p>\n"},
        Case{"inline_self_closing", "a <br/> <img src=x /> b\n", "<p>a " + kOmitted + " " + kOmitted + " b</p>\n"},
        Case{"inline_in_heading", "# a <b>c</b>\n", "<h1>a " + kOmitted + "c" + kOmitted + "</h1>\n"},
        Case{"inline_in_list_item", "- <i>x</i>\n", "<ul>\n<li>" + kOmitted + "x" + kOmitted + "</li>\n</ul>\n"},
        Case{"html_in_image_alt_is_text", "![a <b>c</b>](/i.png)\n",
             "<p><img src=\"/i.png\" alt=\"a &lt;b&gt;c&lt;/b&gt;\"></p>\n"},
        Case{"processing_instruction", "<?php echo 1; ?>\n", kOmitted + "\n"},
        Case{"html_in_code_span_is_text", "`<b>`\n", "<p><code>&lt;b&gt;</code></p>\n"}));

// A dangerous link or image destination is emptied while its text stays. The check is
// case-insensitive and happens after entities such as &#106; are decoded. It also applies to
// autolinks and reference definitions. Data images pass only for png, gif, jpeg, webp or svg+xml
// followed by ";".
INSTANTIATE_TEST_SUITE_P(
    Destinations, ConvertTest,
    ::testing::Values(
        Case{"javascript_link", "[x](javascript:alert(1))", "<p><a href=\"\">x</a></p>\n"},
        Case{"javascript_upper_case", "[x](JaVaScRiPt:alert(1))", "<p><a href=\"\">x</a></p>\n"},
        Case{"javascript_by_entity", "[x](&#106;avascript:alert(1))", "<p><a href=\"\">x</a></p>\n"},
        Case{"vbscript_link", "[x](vbscript:msgbox)", "<p><a href=\"\">x</a></p>\n"},
        Case{"file_link", "[x](file:///etc/passwd)", "<p><a href=\"\">x</a></p>\n"},
        Case{"data_text_link", "[x](data:text/html;base64,PHA+)", "<p><a href=\"\">x</a></p>\n"},
        Case{"javascript_image", "![x](javascript:alert(1))", "<p><img src=\"\" alt=\"x\"></p>\n"},
        Case{"javascript_autolink", "<javascript:alert(1)>", "<p><a href=\"\">javascript:alert(1)</a></p>\n"},
        Case{"reference_link", "[x][r]\n\n[r]: vbscript:y\n", "<p><a href=\"\">x</a></p>\n"},
        Case{"data_png", "![x](data:image/png;base64,iVBO)",
             "<p><img src=\"data:image/png;base64,iVBO\" alt=\"x\"></p>\n"},
        Case{"data_svg_allowed", "![x](data:image/svg+xml;base64,PHN2)",
             "<p><img src=\"data:image/svg+xml;base64,PHN2\" alt=\"x\"></p>\n"},
        Case{"data_upper_case_allowed", "![x](DATA:IMAGE/GIF;base64,R0lG)",
             "<p><img src=\"DATA:IMAGE/GIF;base64,R0lG\" alt=\"x\"></p>\n"},
        Case{"data_png_without_semicolon", "![x](data:image/png,iVBO)", "<p><img src=\"\" alt=\"x\"></p>\n"},
        Case{"data_bmp", "![x](data:image/bmp;base64,Qk0)", "<p><img src=\"\" alt=\"x\"></p>\n"},
        Case{"data_jpg_is_not_jpeg", "![x](data:image/jpg;base64,/9j/)", "<p><img src=\"\" alt=\"x\"></p>\n"},
        Case{"https_kept", "[x](https://example.com/?a=1&b=2 \"t\")",
             "<p><a href=\"https://example.com/?a=1&amp;b=2\" title=\"t\">x</a></p>\n"},
        Case{"relative_kept", "[x](/docs/a.md)", "<p><a href=\"/docs/a.md\">x</a></p>\n"},
        Case{"scheme_not_at_start", "[x](/javascript:a)", "<p><a href=\"/javascript:a\">x</a></p>\n"}));

// Only &, <, > and " are escaped; single quotes are kept. Escaping again is not a no-op: "&amp;"
// becomes "&amp;amp;". Invalid UTF-8 bytes pass through unchanged.
TEST(EscHtml, EscapesFourCharactersOnce) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain 'text'", "plain 'text'"},
      {"a & b", "a &amp; b"},
      {"&amp;", "&amp;amp;"},
      {"<a href=\"x\">", "&lt;a href=&quot;x&quot;&gt;"},
      {"\xff<\x80", "\xff&lt;\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(escHTML(c.in), c.out) << "input: " << c.in;
}

TEST(PreFallback, WrapsEscapedInput) {
  // The escaped input is wrapped in pre tags, with no newline added after the closing tag.
  EXPECT_EQ(preFallback("# a <b> & \"c\"\n"), "<pre># a &lt;b&gt; &amp; &quot;c&quot;\n</pre>");
}

// A scheme matches only at the very start and needs its colon, so " javascript:x" and "javascript"
// both pass. Case is ignored. A data URL is allowed only for the listed image types followed by
// ";": "data:image/png" is dangerous, "data:image/png;" is not, and "svg" without "+xml" is
// dangerous. An empty string is not dangerous.
TEST(DangerousDestination, Table) {
  struct {
    const char* url;
    bool dangerous;
  } cases[] = {
      {"javascript:", true},        {"JAVASCRIPT:x", true},        {"vbscript:x", true},
      {"file:x", true},             {"data:", true},               {"data:image/", true},
      {"data:image/png", true},     {"data:image/png;", false},    {"data:image/gif;x", false},
      {"data:image/jpeg;x", false}, {"data:image/webp;x", false},  {"data:image/svg+xml;x", false},
      {"data:image/svg;x", true},   {"Data:Image/WEBP;x", false},  {"data:text/plain;x", true},
      {"javascript", false},        {" javascript:x", false},      {"https://x", false},
      {"", false},                  {"mailto:a@b", false},         {"java", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDangerousDestination(c.url), c.dangerous) << "url: " << c.url;
}

}  // namespace
}  // namespace kiln::markdown
