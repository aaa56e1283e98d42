/*
 * Lexical path handling that keeps script-named files inside the project: cleanPath normalises a
 * path, joinPath and dirName build on it, isWithin compares whole components, and sanitizePath
 * combines them. Only fileExists touches the file system.
 */
#include "util/path.h"

#include <sys/stat.h>

#include <vector>

namespace kiln::util {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." kept in a relative path
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." cancels the previous segment only when that segment is a real name and not a kept
      // "..", so "a/../../b" gives "../b"; in a rooted path an excess ".." is dropped, so "/../x"
      // gives "/x".
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // This happens only when a relative path cancels out completely, as "a/.." does, which gives
  // ".".
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s;
  s.reserve(a.size() + 1 + b.size());
  s.append(a).push_back('/');
  s.append(b);
  return cleanPath(s);
}

std::string dirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return cleanPath(path.substr(0, slash));
}

bool fileExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

bool isWithin(std::string_view path, std::string_view dir) {
  // A root dir covers every absolute path, because the general rule below would look for a second
  // slash after "/".
  if (dir == "/") return !path.empty() && path.front() == '/';
  if (path.size() < dir.size() || path.substr(0, dir.size()) != dir) return false;
  // Only whole components count: "/ab" is not within "/a", because the character after the prefix
  // must be '/' or nothing.
  return path.size() == dir.size() || path[dir.size()] == '/';
}

std::string sanitizePath(std::string_view path, std::string_view projectDir) {
  std::string project = cleanPath(projectDir);
  // Relative paths are taken against the project directory and absolute ones stand alone, both
  // cleaned; for example "../etc" with project "/srv/p" becomes "/srv/etc" and is refused with the
  // empty text.
  std::string full = (path.empty() || path.front() != '/') ? joinPath(project, path) : cleanPath(path);
  if (!isWithin(full, project)) return std::string();
  return full;
}

}  // namespace kiln::util
