/*
 * HostValue is a tagged union that holds null, booleans, doubles, text, lists, text-keyed maps,
 * 64-bit integers and key/value pair lists, nesting through HostList, HostMap and HostPairs. The
 * variant's alternative order matches Kind, so kind() is a cast of the variant index and every
 * accessor reads by index.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kiln::values {

class HostValue;

using HostList = std::vector<HostValue>;
// Text-keyed map; ordered so that every writer sees one order.
using HostMap = std::map<std::string, HostValue, std::less<>>;
// A YAML mapping whose keys are not all text (only the YAML reader makes these).
using HostPairs = std::vector<std::pair<HostValue, HostValue>>;

// The host's dynamic value. Integer and general mapping come only from the YAML reader.
class HostValue {
 public:
  // The order must stay in step with the alternatives of v_, because kind() casts the variant
  // index straight to Kind.
  enum class Kind { Null, Boolean, Number, String, List, Map, Integer, GeneralMap };

  HostValue() = default;
  HostValue(std::nullptr_t) {}
  HostValue(bool b) : v_(b) {}
  HostValue(double d) : v_(d) {}
  // A plain int is stored as a double and so is a Number; only integer() makes an Integer.
  HostValue(int i) : v_(static_cast<double>(i)) {}
  HostValue(std::string s) : v_(std::move(s)) {}
  HostValue(const char* s) : v_(std::string(s)) {}
  HostValue(HostList l) : v_(std::move(l)) {}
  HostValue(HostMap m) : v_(std::move(m)) {}
  static HostValue integer(std::int64_t i) {
    HostValue v;
    // Index 6 is the std::int64_t alternative, which kind() reports as Integer.
    v.v_.emplace<6>(i);
    return v;
  }
  static HostValue generalMap(HostPairs p) {
    HostValue v;
    v.v_.emplace<7>(std::move(p));
    return v;
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Boolean; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isString() const { return kind() == Kind::String; }
  bool isList() const { return kind() == Kind::List; }
  bool isMap() const { return kind() == Kind::Map; }
  bool isInteger() const { return kind() == Kind::Integer; }
  bool isGeneralMap() const { return kind() == Kind::GeneralMap; }

  // std::get throws std::bad_variant_access when the held kind differs, so check with the matching
  // is* method first.
  bool asBool() const { return std::get<1>(v_); }
  double asNumber() const { return std::get<2>(v_); }
  const std::string& asString() const { return std::get<3>(v_); }
  std::string& asString() { return std::get<3>(v_); }
  const HostList& asList() const { return std::get<4>(v_); }
  HostList& asList() { return std::get<4>(v_); }
  const HostMap& asMap() const { return std::get<5>(v_); }
  HostMap& asMap() { return std::get<5>(v_); }
  std::int64_t asInteger() const { return std::get<6>(v_); }
  const HostPairs& asGeneralMap() const { return std::get<7>(v_); }
  HostPairs& asGeneralMap() { return std::get<7>(v_); }

  // Compares the variant index first, so Number 1 and Integer 1 are unequal; doubles compare with
  // ==, so a NaN is never equal to itself.
  friend bool operator==(const HostValue& a, const HostValue& b) { return a.v_ == b.v_; }

 private:
  // A default-constructed value holds std::monostate, which is Kind::Null.
  std::variant<std::monostate, bool, double, std::string, HostList, HostMap, std::int64_t, HostPairs> v_;
};

}  // namespace kiln::values
