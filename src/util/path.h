#pragma once

#include <string>
#include <string_view>

namespace kiln::util {

// Lexical cleaning: repeated "/" collapse, "." segments vanish, ".." removes the segment
// before it (never above the root of an absolute path), no trailing "/". "" becomes ".".
std::string cleanPath(std::string_view path);

// Joins with "/" and cleans; empty parts are skipped.
std::string joinPath(std::string_view a, std::string_view b);

// The directory part of a path, cleaned ("/a/b.txt" gives "/a").
std::string dirName(std::string_view path);

// True when the path can be examined, symbolic links followed, and is not a directory.
bool fileExists(const std::string& path);

// True when `path` equals `dir` or lies below it by whole components; both must be clean.
bool isWithin(std::string_view path, std::string_view dir);

// Confines a script-named path to the project directory: the cleaned absolute path,
// or the empty text when it leads outside.
std::string sanitizePath(std::string_view path, std::string_view projectDir);

}  // namespace kiln::util
