#pragma once

// Python's `str.format` and its format mini-language, as templates use them. Raises
// TemplateError with Python's messages.

#include <string>
#include <string_view>

#include "jinja/value.h"

namespace kiln::jinja {

// `fmt.format(*args, **kwargs)`, with "{0}", "{name}", "{0[key]}", "{0.attr}", "!r"/"!s"
// conversions and nested "{...}" inside a format.
std::string strFormat(std::string_view fmt, const Args& args, bool escapeArgs = false);

// Python's format(value, format_spec).
std::string formatWithSpec(const Value& v, std::string_view field);

// printf's "%.*<conv>" of a double (conv one of e E f F g G; '#' when alternate), never cut short.
std::string printfFloat(double d, char conv, int precision, bool alternate);

// Python's formatting of a float with a precision for the types 'e', 'f', 'g' ('%' too)
// and their upper-case forms.
std::string formatFloatAs(double d, char type, int precision, bool alternate);

}  // namespace kiln::jinja
