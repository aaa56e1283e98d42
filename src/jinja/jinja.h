#pragma once

// The template engine's public face: compile a template (with its chain of parents),
// then render it with a context of host values.

#include <memory>
#include <string>

#include "util/error.h"
#include "values/host_value.h"

namespace kiln::jinja {

namespace detail {
struct Compiled;
}

// A compiled template with every parent its `extends` chain names. Cheap to move.
class Template {
 public:
  Template();
  explicit Template(std::shared_ptr<const detail::Compiled> impl);
  ~Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  const detail::Compiled& compiled() const { return *impl_; }

 private:
  std::shared_ptr<const detail::Compiled> impl_;
};

// Reads and compiles the file at `path`. `extends` names are resolved against each
// template's own directory, up the chain. The error is the engine's description
// (template name and line); callers add their own wrapping.
util::Result<Template> compileFile(const std::string& path);

// Compiles `source` as if it were the file at `path`: its directory is the base for `extends`.
util::Result<Template> compileString(std::string source, const std::string& path);

// Renders a compiled template. `include`, `import` and `from ... import` are resolved against
// `pageDir`, the directory of the template that the request renders.
util::Result<std::string> render(const Template& tmpl, const values::HostMap& context, const std::string& pageDir);
// The same, taking the context over: its values are moved into the render, not copied.
util::Result<std::string> render(const Template& tmpl, values::HostMap&& context, const std::string& pageDir);

}  // namespace kiln::jinja
