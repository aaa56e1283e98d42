#pragma once

// Python's operators on template values. Each raises a TemplateError with Python's wording
// when the operand types do not support it.

#include <string>

#include "jinja/value.h"

namespace kiln::jinja {

Value add(const Value& a, const Value& b);
Value subtract(const Value& a, const Value& b);
Value multiply(const Value& a, const Value& b);
Value divide(const Value& a, const Value& b);       // `/`: always a float
Value floorDivide(const Value& a, const Value& b);  // `//`
Value modulo(const Value& a, const Value& b);       // `%`, including "%s" % args formatting
Value power(const Value& a, const Value& b);        // `**`
Value negate(const Value& a);
Value plus(const Value& a);

// `x in container`: substring, list/tuple item, dict key; an Undefined container holds nothing.
bool contains(const Value& container, const Value& item);

// Python's printf-style formatting: `fmt % args` where args is a tuple, a dict (for
// "%(name)s") or a single value.
std::string percentFormat(std::string_view fmt, const Value& args);

}  // namespace kiln::jinja
