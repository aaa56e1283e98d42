// Request heads as they come off the wire: parsing, admission, path normalisation and
// decoding, and the dispatcher's own path checks. Crashes and broken invariants abort.
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/connection.h"
#include "http/url.h"
#include "site/dispatcher.h"

namespace {

namespace bhttp = boost::beast::http;

// Fuzz target that uses every input twice. First checkPath treats it as an escaped path.
// Normalisation must give an absolute path that is itself normal and unchanged by a second pass,
// the normal check must agree with whether normalising changed anything, and decoding must never
// lengthen the path. Then the input is parsed as a request head, and the admission result must
// obey the rules for its kind. check aborts on any failed condition, which the fuzzing engine
// reports as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

void checkPath(std::string_view escaped) {
  std::string clean = kiln::http::normalizePath(escaped);
  check(!clean.empty() && clean.front() == '/');
  check(kiln::http::isNormalPath(clean));
  check(kiln::http::normalizePath(clean) == clean);
  check(kiln::http::isNormalPath(escaped) == (clean == escaped));
  if (auto decoded = kiln::http::percentDecodePath(escaped)) check(decoded->size() <= escaped.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkPath(input);

  bhttp::request_parser<bhttp::buffer_body> parser;
  parser.header_limit(1 << 20);
  parser.body_limit(boost::none);
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  // Only a complete, error-free head reaches admit; incomplete or rejected input ends normally.
  if (ec || !parser.is_header_done()) return 0;

  kiln::http::Admission a = kiln::http::admit(parser.get());
  switch (a.kind) {
    case kiln::http::Admission::Kind::Refuse:
      check(a.refusal >= 400 && a.refusal <= 599);
      break;
    case kiln::http::Admission::Kind::Reply:
      check(a.reply.Status == 301 || a.reply.Status == 400);
      // A redirect's Location, up to any query, must already be normal, so following it cannot
      // redirect again.
      if (a.reply.Status == 301) check(kiln::http::isNormalPath(std::string_view(*a.reply.Header.get("Location")).substr(0, a.reply.Header.get("Location")->find('?'))));
      break;
    case kiln::http::Admission::Kind::Handle: {
      const kiln::http::Request& r = a.request;
      if (r.Method != "CONNECT") check(!r.Path.empty() && r.Path.front() == '/');
      for (const auto& h : r.Headers) check(h.name != "Host" && h.name != "Transfer-Encoding");
      (void)kiln::site::isHidden(r.Path);
      break;
    }
  }
  return 0;
}
