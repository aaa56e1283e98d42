#pragma once

#include <optional>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "util/error.h"
#include "values/host_value.h"

namespace kiln::site {

// The context every render sees: `request` and `base_url`, with extra data laid over them.
// Reads the body for the form at most once per request.
values::HostMap buildRequestContext(http::Request& r, const values::HostMap* extraData);
// The same, taking the extra data over instead of copying it.
values::HostMap buildRequestContext(http::Request& r, values::HostMap&& extraData);

// Compiles and renders the template file; "parsing template %s: %w" / "executing template %s: %w".
util::Result<std::string> renderJinja(const std::string& templatePath, http::Request& r,
                                      const values::HostMap* extraData);
// The same, taking the extra data over instead of copying it.
util::Result<std::string> renderJinja(const std::string& templatePath, http::Request& r,
                                      std::optional<values::HostMap> extraData);

// The companion data script's JSON object, or nothing.
std::optional<values::HostMap> loadTemplateData(const std::string& dataPath, http::Request& r,
                                                const std::string& projectDir);

void renderTemplate(http::Response& w, http::Request& r, const std::string& templatePath,
                    const std::string& projectDir);

}  // namespace kiln::site
