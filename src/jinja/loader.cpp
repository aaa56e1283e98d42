/*
 * Reads template files and compiles a template together with the chain of parents its extends tags
 * name. compileTemplate starts compileChain at depth zero; each level parses its own source,
 * resolves the parent name against its own directory, reads and normalises that file and recurses,
 * so the returned Compiled links child to root through parent. Failures along the chain raise
 * TemplateError located at the child's extends line.
 */
#include "jinja/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/path.h"

namespace kiln::jinja::detail {

namespace {

// Chains longer than this are taken for a cycle (a extends b extends a).
constexpr int kMaxExtendsChain = 32;

std::shared_ptr<const Compiled> compileChain(std::string source, const std::string& path, int depth) {
  auto c = std::make_shared<Compiled>();
  c->name = path;
  c->dir = util::dirName(path);
  // Tokens are views into the source, so it is stored in the Compiled before parsing.
  c->source = std::move(source);
  parseTemplate(*c);
  if (c->extendsName.empty()) return c;

  std::string parentPath = resolveName(c->extendsName, c->dir);
  // At depth 32 a further parent would make 34 templates in the chain; a template that extends
  // itself reaches this limit instead of recursing forever.
  if (depth >= kMaxExtendsChain) {
    throw TemplateError(locate(c->name, c->extendsLine, "extends chain too long (a template extends itself?)"));
  }
  if (!util::fileExists(parentPath)) {
    throw TemplateError(locate(c->name, c->extendsLine, "template '" + std::string(c->extendsName) + "' not found"));
  }
  auto text = readTemplateFile(parentPath);
  if (!text.ok()) throw TemplateError(locate(c->name, c->extendsLine, text.error().message));
  // A parent's text is normalised the same way as the child's before it is compiled.
  c->parent = compileChain(normalizeNewlines(std::move(text.value())), parentPath, depth + 1);
  return c;
}

}  // namespace

std::string normalizeNewlines(std::string source) {
  // Copies only when a "\r" is present; "a\r\r\nb" becomes "a\n\nb".
  if (source.find('\r') != std::string::npos) {
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == '\r') {
        out.push_back('\n');
        if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
      } else {
        out.push_back(source[i]);
      }
    }
    source = std::move(out);
  }
  // Only one final newline goes: "x\n\n" becomes "x\n".
  if (!source.empty() && source.back() == '\n') source.pop_back();
  return source;
}

std::string resolveName(std::string_view name, std::string_view baseDir) {
  // Absolute names ignore baseDir and are only cleaned.
  if (!name.empty() && name.front() == '/') return util::cleanPath(name);
  return util::joinPath(baseDir, name);
}

util::Result<std::string> readTemplateFile(const std::string& path) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return util::makeError("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return util::makeError("read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return util::makeError("read " + path + ": " + std::strerror(EISDIR));
  std::string out;
  // The buffer is pre-sized from fstat, and the loop grows it by 4096 whenever it fills, so a file
  // that reports size 0 or has grown is still read to its end.
  out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) out.resize(out.size() + 4096);
    ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return util::makeError("read " + path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Trims the buffer to the bytes actually read.
  out.resize(got);
  return out;
}

std::shared_ptr<const Compiled> compileTemplate(std::string source, const std::string& path) {
  return compileChain(std::move(source), path, 0);
}

}  // namespace kiln::jinja::detail
