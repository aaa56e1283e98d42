/*
 * Turns an errno value into lower-case English text for error messages, and joins an operation, a
 * path and that text into one line. Common codes come from a fixed table, so their wording does
 * not depend on the C library. Any other code falls back to the C library's description, or to the
 * bare number.
 */
#include "lua/sys_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace kiln::lua {

std::string errnoText(int err) {
  switch (err) {
    case ENOENT: return "no such file or directory";
    case EACCES: return "permission denied";
    case EPERM: return "operation not permitted";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case EEXIST: return "file exists";
    case ENAMETOOLONG: return "file name too long";
    case ELOOP: return "too many levels of symbolic links";
    case ENOSPC: return "no space left on device";
    case EDQUOT: return "disk quota exceeded";
    case EROFS: return "read-only file system";
    case EMFILE: return "too many open files";
    case ENFILE: return "too many open files in system";
    case EIO: return "input/output error";
    case EINVAL: return "invalid argument";
    case EFBIG: return "file too large";
    case ETXTBSY: return "text file busy";
    case ENOMEM: return "cannot allocate memory";
    case EBUSY: return "device or resource busy";
    case ENXIO: return "no such device or address";
    case ENODEV: return "no such device";
    case EAGAIN: return "resource temporarily unavailable";
    case EINTR: return "interrupted system call";
    case EBADF: return "bad file descriptor";
    case EOVERFLOW: return "value too large for defined data type";
    default: break;
  }
  // Anything rarer: the C library's text with its first letter lowered.
  const char* desc = ::strerrordesc_np(err);
  // strerrordesc_np gives null for a code it does not know, so 9999 becomes "errno 9999". That
  // text already starts in lower case, so the next step leaves it alone.
  std::string text = desc != nullptr ? desc : "errno " + std::to_string(err);
  // Only an ASCII capital in first place is changed: adding 32 maps 'A'..'Z' onto 'a'..'z'. The
  // rest of the text keeps its case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string systemErrorText(std::string_view op, std::string_view path, int err) {
  std::string out;
  // The pieces go in as given, with one space after the operation and ": " before the cause. The
  // path is neither quoted nor escaped.
  out.append(op).append(" ").append(path).append(": ").append(errnoText(err));
  return out;
}

}  // namespace kiln::lua
