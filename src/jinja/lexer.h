#pragma once

// Splits template source into tokens: text between tags, and the tokens inside {{ }}, {% %}.
// Token texts are views into the source, which the compiled template owns.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::jinja {

enum class Tok : std::uint8_t {
  Data,        // text outside tags (already trimmed by whitespace control)
  VarBegin,    // {{
  VarEnd,      // }}
  BlockBegin,  // {%
  BlockEnd,    // %}
  Name,
  String,  // text includes the quotes; escapes are decoded by the parser
  Int,
  Float,
  Op,
  Eof,
};

struct Token {
  Tok type;
  std::uint32_t line;
  std::string_view text;
};

// Raises TemplateError (with the line in `errorLine`) on malformed input.
std::vector<Token> tokenize(std::string_view source, std::uint32_t& errorLine);

// "end of print statement", "'x'", ... for error messages.
std::string describeToken(const Token& t);

}  // namespace kiln::jinja
