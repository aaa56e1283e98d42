#pragma once

// Renders a compiled template: statements write into one output string; expressions evaluate
// to Values. Raises TemplateError with a located message ("name:line: message").

#include <string>

#include "jinja/compiled.h"
#include "values/host_value.h"

namespace kiln::jinja::detail {

// `pageDir` is the base for include/import names in the page and its parents.
std::string renderTemplate(const Compiled& page, const values::HostMap& context, const std::string& pageDir);
// The same, with the context's values moved into the render instead of copied.
std::string renderTemplate(const Compiled& page, values::HostMap&& context, const std::string& pageDir);

}  // namespace kiln::jinja::detail
