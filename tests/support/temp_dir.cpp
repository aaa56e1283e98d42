/*
 * TempDir creates a unique directory under the system temp directory, writes files and directories
 * relative to it, and removes the whole tree when destroyed; readFile returns a file's bytes.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kiln::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kiln-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, hence the writable buffer from data().
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so tests that compare absolute paths see what the server sees.
  path_ = std::filesystem::canonical(tmpl).string();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(std::string_view relative, std::string_view content) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  // Missing parent directories are created first, so nested paths such as "blog/post.jinja2" work.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p.string();
}

std::string TempDir::mkdir(std::string_view relative) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p);
  return p.string();
}

std::string readFile(const std::string& path) {
  // Reads in binary mode, so bytes come back unchanged.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kiln::testing
