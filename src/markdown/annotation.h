#pragma once

// The annotation comment that names a Markdown page's layout and block: <!-- _template:block -->.

#include <string>
#include <string_view>

namespace kiln::markdown {

struct Annotation {
  std::string Template;  // empty when the content has no annotation
  std::string Block;
  std::string Body;  // annotations removed and white space trimmed; unchanged without one
};

// The first annotation gives template and block; every annotation is removed from the body.
Annotation parseAnnotation(std::string_view content);

// "%s/%s.jinja2": the template name exactly as written, not cleaned.
std::string resolveTemplateName(std::string_view name, std::string_view projectDir);

// Leading and trailing white space removed: ASCII white space and the other Unicode
// White_Space characters when they are validly encoded in UTF-8.
std::string_view trimSpace(std::string_view s);

}  // namespace kiln::markdown
