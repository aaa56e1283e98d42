#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"
#include "util/error.h"

namespace kiln::site {

// Answers with the Markdown page rendered as the block of the layout that its annotation names.
void renderMarkdown(http::Response& w, http::Request& r, const std::string& mdPath, const std::string& projectDir);

// The file's bytes; a directory or an unreadable file is an error.
util::Result<std::string> readMarkdownFile(const std::string& path);

// Compiles the child text as if it were a file next to the layout at `templatePath` and renders
// it in the request context. Errors: "parsing template: %w", "executing template: %w".
util::Result<std::string> renderMarkdownTemplate(const std::string& templateContent, const std::string& templatePath,
                                                 http::Request& r);

}  // namespace kiln::site
