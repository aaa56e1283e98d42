#pragma once

#include <string>
#include <string_view>

namespace kiln::lua {

// The cause of a failed system call in lower case: "no such file or directory".
std::string errnoText(int err);

// "open /abs/path: no such file or directory": operation, path and cause.
std::string systemErrorText(std::string_view op, std::string_view path, int err);

}  // namespace kiln::lua
