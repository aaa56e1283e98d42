/*
 * Reads and writes whole files and lists directories through raw POSIX descriptors. Each failing
 * call becomes an error built by systemErrorText from the operation name, the path and errno.
 * FileDescriptor closes its descriptor when it leaves scope, so every early return releases it.
 * release() hands ownership on, either to fdopendir's DIR or to an explicit close whose result is
 * checked.
 */
#include "lua/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "lua/sys_error.h"

namespace kiln::lua {
namespace {

// Owns one descriptor; a negative value means none, so a failed open needs no special handling at
// destruction.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Returns the descriptor and leaves -1 behind, so the destructor no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Reads errno, so it must run straight after the failing call, before anything else can overwrite
// it.
util::Error systemError(std::string_view op, std::string_view path) {
  return util::makeError(systemErrorText(op, path, errno));
}

// A NUL byte would cut the path short at the system call, naming another file.
int openPath(const std::string& path, int flags, mode_t mode = 0) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  return ::open(path.c_str(), flags, mode);
}

}  // namespace

util::Result<std::string> readWholeFile(const std::string& path) {
  FileDescriptor fd(openPath(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return systemError("open", path);
  std::string content;
  struct stat st;
  // Only a regular file with a positive size gets a reservation; the loop below still reads until
  // read returns 0, so a file reporting size 0 is read in full.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupting read restarts the same read rather than failing it.
      if (errno == EINTR) continue;
      return systemError("read", path);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

util::Status writeWholeFile(const std::string& path, std::string_view content) {
  FileDescriptor fd(openPath(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return systemError("open", path);
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path);
    }
    // write may take only part of the buffer; dropping the written prefix retries the rest.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing explicitly lets a close failure be reported; release first so the destructor does not
  // close the same descriptor again.
  if (::close(fd.release()) != 0) return systemError("close", path);
  return {};
}

util::Result<std::vector<std::string>> listDirectory(const std::string& path) {
  FileDescriptor fd(openPath(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return systemError("open", path);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir) return systemError("readdirent", path);
  fd.release();  // the DIR owns it now
  std::vector<std::string> names;
  for (;;) {
    // Cleared so that a null from readdir can tell the end of the directory (errno still 0) from a
    // failure.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return systemError("readdirent", path);
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // std::string ordering compares bytes, so "B" sorts before "a".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kiln::lua
