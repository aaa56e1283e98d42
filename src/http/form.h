#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace kiln::http {

// URL-encoded text ("a=1&b=x+y"): pairs in order. A piece holding ";" or a bad "%" escape is
// left out and decoding goes on; the first such error is kept:
// "invalid semicolon separator in query", "invalid URL escape \"%zz\"".
struct FormDecode {
  FormPairs pairs;
  std::optional<std::string> error;
};
FormDecode decodeForm(std::string_view text);

}  // namespace kiln::http
