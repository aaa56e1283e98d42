#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace kiln::lua {

// Whole-file operations with messages in the form "open /abs/path: no such file or directory".
util::Result<std::string> readWholeFile(const std::string& path);
util::Status writeWholeFile(const std::string& path, std::string_view content);
// Entry names without "." and "..", sorted by their bytes.
util::Result<std::vector<std::string>> listDirectory(const std::string& path);

}  // namespace kiln::lua
