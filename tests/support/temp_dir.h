#pragma once

#include <string>
#include <string_view>

namespace kiln::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file below the directory, creating parent directories; returns its path.
  std::string write(std::string_view relative, std::string_view content) const;
  std::string mkdir(std::string_view relative) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);

}  // namespace kiln::testing
