#pragma once

// Markdown to HTML: plain CommonMark, raw HTML omitted, dangerous destinations emptied.

#include <string>
#include <string_view>

namespace kiln::markdown {

// The comment that stands in for every piece of raw HTML.
inline constexpr std::string_view kRawHtmlOmitted = "<!-- raw HTML omitted -->";

// Converts Markdown bytes to an HTML fragment. Never fails: if the converter does, the
// input comes back escaped inside <pre>.
std::string markdownToHTML(std::string_view input);

// "&", "<", ">" and "\"" as entities; "&" first so nothing is escaped twice.
std::string escHTML(std::string_view s);

// What markdownToHTML returns when conversion fails.
std::string preFallback(std::string_view input);

// A link, image or autolink destination that is written as empty: "javascript:", "vbscript:",
// "file:", or "data:" other than "data:image/{png,gif,jpeg,webp,svg+xml};", any letter case.
bool isDangerousDestination(std::string_view url);

}  // namespace kiln::markdown
