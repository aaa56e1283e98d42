#pragma once

#include <string_view>

namespace kiln::http {

// WHATWG MIME sniffing over at most the first 512 bytes of a body.
std::string_view sniffContentType(std::string_view body);

}  // namespace kiln::http
