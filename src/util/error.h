/*
 * Failures travel as plain messages: makeError builds one, wrapError prefixes the name of an outer
 * stage, and Result<T> holds either a value or an Error in a single variant, while Result<void>,
 * also named Status, keeps only a flag and an error.
 */
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kiln::util {

// An error is a message; an outer stage wraps it as "outer: inner".
struct Error {
  std::string message;
};

inline Error makeError(std::string message) { return Error{std::move(message)}; }

// Reserves the exact final length, context plus ": " plus the inner message, so "parsing template
// a.jinja2" over "bad tag" becomes "parsing template a.jinja2: bad tag" with one allocation.
inline Error wrapError(std::string_view context, const Error& inner) {
  std::string m;
  m.reserve(context.size() + 2 + inner.message.size());
  m.append(context).append(": ").append(inner.message);
  return Error{std::move(m)};
}

// A value or an error, in the manner of std::expected.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On an error result, value(), * and -> reach std::get on the wrong alternative, which throws
  // std::bad_variant_access, and error() does the same on a value result, so test ok() or the bool
  // conversion first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // A default-constructed Status means success; only the Error constructor clears ok_.
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace kiln::util
