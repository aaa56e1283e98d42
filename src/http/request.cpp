/*
 * Holds a request body in memory and lets Request hand out its body once.
 */
#include "http/request.h"

#include "util/strings.h"

namespace kiln::http {
namespace {

class StringBody final : public BodySource {
 public:
  explicit StringBody(std::string body) : body_(std::move(body)) {}
  util::Result<std::string> readAll(std::size_t limit) override {
    // The body is moved out on success, so it serves one read.
    if (body_.size() > limit) return util::makeError("http: request body too large");
    return std::move(body_);
  }

 private:
  std::string body_;
};


}  // namespace

std::unique_ptr<BodySource> stringBody(std::string body) { return std::make_unique<StringBody>(std::move(body)); }

const std::string* Request::header(std::string_view name) const {
  for (const auto& h : Headers) {
    if (util::iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}

util::Result<std::string> Request::readBody(std::size_t limit) {
  // With no source, or after a first read, the result is empty text and the body counts as
  // consumed.
  if (bodyConsumed_ || !body_) {
    bodyConsumed_ = true;
    return std::string();
  }
  bodyConsumed_ = true;
  return body_->readAll(limit);
}

}  // namespace kiln::http
