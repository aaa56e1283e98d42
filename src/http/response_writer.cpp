/*
 * Builds the bytes that go before a response body. prepareReply first normalises the status and
 * may write an interim 1xx head. It then decides whether the connection closes and sniffs a
 * Content-Type from the body, or from the first bytes of the file, when the handler set none. Last
 * it writes the status line, the handler's fields with framing fields removed and values cleaned,
 * and its own Content-Length, Date and Connection fields. It changes the Response it is given
 * (status, Content-Type) and reports through PreparedReply whether to send the body and close
 * afterwards. refusalReply builds a complete fixed reply that the HTTP layer sends itself.
 */
#include "http/response_writer.h"

#include <unistd.h>

#include <charconv>

#include "http/sniff.h"
#include "util/strings.h"

namespace kiln::http {
namespace {

// Same limit sniffContentType applies, so no more than this is read from a file or sliced from a
// string body.
constexpr std::size_t kSniffLength = 512;

// Informational statuses, 204 and 304 get neither a Content-Length nor body bytes. After
// prepareReply rewrites the other 1xx codes to 200, only 101 still falls in the first group.
bool hasBodyStatus(int status) { return !(status < 200 || status == 204 || status == 304); }

// Framing and connection fields belong to this writer, never to the handler.
bool isWriterField(std::string_view name) {
  // Matched without regard to case, so a lower-case spelling is dropped too. prepareReply still
  // reads the handler's Connection and Content-Length values for its own decisions.
  return util::iequals(name, "Content-Length") || util::iequals(name, "Transfer-Encoding") ||
         util::iequals(name, "Connection");
}

// Splits a Connection value on commas and trims blanks and tabs around each token, so "keep-alive,
// Close" is true on its second token.
bool hasCloseToken(std::string_view value) {
  std::size_t i = 0;
  // Uses <= so that the last token, and the single empty token of an empty value, are checked.
  // After the last token i becomes size()+1 and the loop ends.
  while (i <= value.size()) {
    std::size_t j = value.find(',', i);
    if (j == std::string_view::npos) j = value.size();
    std::string_view token = value.substr(i, j - i);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    if (util::iequals(token, "close")) return true;
    i = j + 1;
  }
  return false;
}

// 24 bytes hold the 20 digits of the largest uint64_t, so to_chars always has room here.
void appendNumber(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void appendStatusLine(std::string& out, unsigned version, int status) {
  // Any version other than 10 is written as HTTP/1.1.
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  std::string_view text = statusText(status);
  // A code without a reason phrase still gets text, e.g. 599 gives "HTTP/1.1 599 status code 599".
  if (text.empty()) {
    out.append("status code ");
    appendNumber(out, static_cast<std::uint64_t>(status));
  } else {
    out.append(text);
  }
  out.append("\r\n");
}

// CR and LF become blanks; blanks and tabs at both ends go.
void appendCleanValue(std::string& out, std::string_view v) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  // Inner CR and LF turn into spaces, so the value "a\r\nX: y" stays on one field line as "a  X:
  // y".
  for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  appendCleanValue(out, value);
  out.append("\r\n");
}

// The handler's own fields: valid names only, framing left out.
void appendHandlerFields(std::string& out, const HeaderMap& header) {
  for (const auto& [name, value] : header.entries()) {
    if (!isValidHeaderName(name) || isWriterField(name)) continue;
    appendField(out, name, value);
  }
}

// The first bytes of a file body, for sniffing.
std::string fileSample(const FileBody& f) {
  std::string sample;
  for (const auto& s : f.segments) {
    // Stops once 512 bytes are gathered. Each segment's text counts toward the limit before its
    // file bytes are read.
    if (sample.size() >= kSniffLength) break;
    sample.append(s.text.substr(0, kSniffLength - sample.size()));
    std::size_t want = std::min<std::uint64_t>(s.length, kSniffLength - sample.size());
    // A segment with no file bytes, or a body without an open descriptor, adds only its text.
    if (want == 0 || f.fd < 0) continue;
    std::size_t old = sample.size();
    sample.resize(old + want);
    // pread reads at the segment's offset without moving the descriptor's file position.
    ssize_t n = ::pread(f.fd, sample.data() + old, want, static_cast<off_t>(s.offset));
    // Shrinks the buffer to what was actually read; an error (-1) or end of file keeps nothing
    // from this read.
    sample.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    // A short read, or -1 cast to the largest size_t, ends sampling; the sniffer gets what was
    // gathered so far.
    if (static_cast<std::size_t>(n) != want) break;
  }
  return sample;
}

// Accepts only a non-empty run of decimal digits that fits in uint64_t: "12 ", "+5" and an
// out-of-range value all fail.
bool parseLength(std::string_view text, std::uint64_t& n) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

PreparedReply prepareReply(Response& w, const ReplyInfo& info, std::string_view date) {
  PreparedReply out;
  if (w.Status == 0) w.Status = 200;
  // Such a status cannot be written as a three-digit code, so the response becomes a 500 naming
  // it. The code is saved in bad first because writeError overwrites Status.
  if (w.Status < 100 || w.Status > 999) {
    int bad = w.Status;
    writeError(w, 500, "http: invalid status code " + std::to_string(bad));
  }
  out.head.reserve(256);

  // An informational status goes out as an interim response; the final one is 200. HTTP/1.0
  // clients do not understand interim responses, so they only get the final one.
  if (w.Status < 200 && w.Status != 101) {
    if (info.version == 11) {
      // The interim head carries the handler's fields, which are written again in the final head.
      // For example, 103 on HTTP/1.1 gives a 103 head followed by a 200 head.
      appendStatusLine(out.head, info.version, w.Status);
      appendHandlerFields(out.head, w.Header);
      out.head.append("\r\n");
    }
    w.Status = 200;
  }

  // Keep-alive ends when the request disallows it, for 101, or when the handler's Connection field
  // holds a close token. That field itself is never copied out, because isWriterField drops it.
  bool close = !info.keepAlive || w.Status == 101;
  if (const std::string* c = w.Header.get("Connection"); c && hasCloseToken(*c)) close = true;

  const bool bodyAllowed = hasBodyStatus(w.Status);
  // File takes precedence over Body, matching what the caller sends when sendBody is set.
  std::uint64_t length = w.File ? w.File->size() : w.Body.size();
  // Sniffing runs only when there is a body a status allows, and never overrides the handler's
  // Content-Type. It also runs for HEAD when the handler filled the body.
  if (bodyAllowed && length > 0 && !w.Header.has("Content-Type")) {
    if (w.File) {
      std::string sample = fileSample(*w.File);
      w.Header.set("Content-Type", std::string(sniffContentType(sample)));
    } else {
      // A string body is sliced to the same 512-byte window that fileSample reads from a file.
      w.Header.set("Content-Type",
                   std::string(sniffContentType(std::string_view(w.Body).substr(0, kSniffLength))));
    }
  }

  appendStatusLine(out.head, info.version, w.Status);
  appendHandlerFields(out.head, w.Header);
  // Statuses without a body get no Content-Length at all.
  if (bodyAllowed) {
    // A HEAD answer made without a body may state the length the GET would have.
    std::uint64_t declared = 0;
    const std::string* cl = w.Header.get("Content-Length");
    // Only for HEAD with nothing to send does the handler's parsed value replace 0. A HEAD with an
    // empty Body and "Content-Length: 1234" announces 1234; in every other case the actual length
    // wins.
    if (info.head && length == 0 && cl && parseLength(*cl, declared)) length = declared;
    out.head.append("Content-Length: ");
    appendNumber(out.head, length);
    out.head.append("\r\n");
  }
  // A handler's own Date has already gone out among its fields, so the caller's date is added only
  // when none was set.
  if (!w.Header.has("Date")) appendField(out.head, "Date", date);
  // Each version's default is left implicit: 1.1 persists and 1.0 closes unless told otherwise, so
  // only a non-default choice is written.
  if (close && info.version == 11) out.head.append("Connection: close\r\n");
  if (!close && info.version == 10) out.head.append("Connection: keep-alive\r\n");
  out.head.append("\r\n");

  // A declared HEAD length never leads to body bytes, and with length 0 there is nothing to send.
  out.sendBody = bodyAllowed && !info.head && length > 0;
  out.close = close;
  return out;
}

// For example, 400 on HTTP/1.1 gives the body "400 Bad Request" with Content-Length 15. Any
// version but 10 is answered as 1.1, and no Date is added.
std::string refusalReply(int status, unsigned version) {
  std::string body = std::to_string(status);
  body.push_back(' ');
  body.append(statusText(status));
  std::string out;
  appendStatusLine(out, version == 10 ? 10 : 11, status);
  out.append("Content-Type: text/plain; charset=utf-8\r\nContent-Length: ");
  appendNumber(out, body.size());
  out.append("\r\nConnection: close\r\n\r\n");
  out.append(body);
  return out;
}

}  // namespace kiln::http
