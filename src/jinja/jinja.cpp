/*
 * Provides the public compile and render entry points by handing work to the loader and renderer,
 * and turns their exceptions into error results. compileFile reads the file and passes its text on
 * to compileString, which normalises newlines before the parent chain is compiled. Both render
 * overloads run the compiled template against a context. Each call goes through guarded, so a
 * TemplateError, an allocation failure or any other std::exception comes back as a util::Result
 * error instead of propagating.
 */
#include "jinja/jinja.h"

#include <exception>
#include <new>

#include "jinja/compiled.h"
#include "jinja/loader.h"
#include "jinja/renderer.h"

namespace kiln::jinja {

Template::Template() = default;
Template::Template(std::shared_ptr<const detail::Compiled> impl) : impl_(std::move(impl)) {}
Template::~Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

namespace {

// Returns f's own Result type, so one helper serves both Template and string results. bad_alloc is
// caught before std::exception because it derives from it and would otherwise report what() rather
// than "out of memory".
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const TemplateError& e) {
    return util::makeError(e.message());
  } catch (const std::bad_alloc&) {
    return util::makeError("out of memory");
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
}

}  // namespace

util::Result<Template> compileFile(const std::string& path) {
  auto text = detail::readTemplateFile(path);
  // A read failure is passed back unchanged, before any compile work.
  if (!text.ok()) return text.error();
  return compileString(std::move(text.value()), path);
}

util::Result<Template> compileString(std::string source, const std::string& path) {
  // source is captured by reference and moved inside the lambda, so it is consumed only when the
  // guarded call runs.
  return guarded([&]() -> util::Result<Template> {
    return Template(detail::compileTemplate(detail::normalizeNewlines(std::move(source)), path));
  });
}

util::Result<std::string> render(const Template& tmpl, const values::HostMap& context, const std::string& pageDir) {
  return guarded([&]() -> util::Result<std::string> {
    return detail::renderTemplate(tmpl.compiled(), context, pageDir);
  });
}

util::Result<std::string> render(const Template& tmpl, values::HostMap&& context, const std::string& pageDir) {
  return guarded([&]() -> util::Result<std::string> {
    // Moves the caller's context into the renderer instead of copying it.
    return detail::renderTemplate(tmpl.compiled(), std::move(context), pageDir);
  });
}

}  // namespace kiln::jinja
