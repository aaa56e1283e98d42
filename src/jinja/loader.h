#pragma once

// Finding, reading and compiling template files by the engine's name rules.

#include <memory>
#include <string>
#include <string_view>

#include "jinja/compiled.h"
#include "util/error.h"

namespace kiln::jinja::detail {

// "\r\n" and lone "\r" become "\n"; one final newline is dropped.
std::string normalizeNewlines(std::string source);

// A name starting with "/" is absolute; any other is joined to baseDir. ".." segments allowed.
std::string resolveName(std::string_view name, std::string_view baseDir);

// The file's bytes, or an error naming the path.
util::Result<std::string> readTemplateFile(const std::string& path);

// Compiles `source` (already normalised) as the template at `path`, then its parent chain,
// each parent read from disk and resolved against its child's directory. Raises TemplateError
// with a located message.
std::shared_ptr<const Compiled> compileTemplate(std::string source, const std::string& path);

}  // namespace kiln::jinja::detail
