/*
 * Implements header-name checks, the response header map, the file body and the plain-text error
 * answer. HeaderMap keeps entries in insertion order and matches names without regard to case,
 * storing new names in canonical form. FileBody owns a descriptor and a list of segments whose
 * text sizes and lengths add up to its size.
 */
#include "http/response.h"

#include <unistd.h>

#include <algorithm>

#include "util/strings.h"

namespace kiln::http {
namespace {

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds upper-case letters onto lower-case ones.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}


}  // namespace

bool isValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  // A name with a non-token character is returned unchanged.
  if (!isValidHeaderName(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // A letter is upper-cased only at the start or right after "-": "CONTENT-type" becomes
    // "Content-Type".
    upper = c == '-';
  }
  return out;
}

void HeaderMap::set(std::string_view name, std::string value) {
  for (auto& [k, v] : entries_) {
    // An existing entry keeps its own spelling and place; only its value changes.
    if (util::iequals(k, name)) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(canonicalHeaderName(name), std::move(value));
}

const std::string* HeaderMap::get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (util::iequals(k, name)) return &v;
  }
  return nullptr;
}

void HeaderMap::erase(std::string_view name) {
  // Every entry with that name goes, not only the first.
  std::erase_if(entries_, [&](const auto& e) { return util::iequals(e.first, name); });
}

FileBody& FileBody::operator=(FileBody&& o) noexcept {
  if (this != &o) {
    // The descriptor held before the move is closed so it is not leaked.
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
    segments = std::move(o.segments);
  }
  return *this;
}

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

std::uint64_t FileBody::size() const {
  std::uint64_t n = 0;
  for (const auto& s : segments) n += s.text.size() + s.length;
  return n;
}

void writeError(Response& w, int status, std::string_view message) {
  w.Status = status;
  w.Header.erase("Content-Length");
  w.Header.set("Content-Type", "text/plain; charset=utf-8");
  w.Header.set("X-Content-Type-Options", "nosniff");
  w.File.reset();
  w.Body.assign(message);
  w.Body.push_back('\n');
}

void notFound(Response& w) { writeError(w, 404, "404 page not found"); }

}  // namespace kiln::http
