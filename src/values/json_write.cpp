/*
 * Writes a HostValue as compact JSON without recursion. writeJson keeps a stack of Frames: on each
 * pass it writes the pending scalar or opens a container, then advances the innermost frame to
 * write a comma, a key and the next element, or the closing bracket. Strings go through
 * appendString, which escapes quotes, control bytes, <, > and &, and replaces invalid UTF-8.
 * Numbers go through appendNumber using shortest round-trip digits. Map keys come out in HostMap
 * order, and general mappings are first reduced by generalMapEntries.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "values/default_text.h"
#include "values/json.h"
#include "values/shortest.h"
#include "util/utf8.h"

namespace kiln::values {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII except the quote, the backslash and <, > and &.
constexpr bool isPlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// A 256-entry table built at compile time from isPlainByte, so the inner loop does one lookup per
// byte.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) plain[c] = isPlainByte(static_cast<unsigned char>(c));
  return plain;
}();

void appendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of plain bytes go in at once.
    std::size_t start = i;
    while (i < n && kPlainBytes[p[i]]) ++i;
    if (i > start) out.append(s.data() + start, i - start);
    if (i == n) break;
    unsigned char c = p[i];
    if (c >= 0x80) {
      std::size_t len = util::utf8SequenceLength(p + i, n - i);
      if (len == 0) {
        out.append("\\ufffd");
        ++i;
        continue;
      }
      // U+2028 and U+2029 end lines in JavaScript.
      if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        // Control bytes, and <, > and & so that the text is safe inside HTML.
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    ++i;
  }
  out.push_back('"');
}

// Chooses positional form for magnitudes from 1e-6 up to but not including 1e21, and scientific
// form otherwise. Examples: 123.0 gives "123", 1e21 gives "1e+21", 1e-7 gives "1e-7".
util::Status appendNumber(std::string& out, double d) {
  if (std::isnan(d)) return util::makeError("json: unsupported value: NaN");
  if (std::isinf(d)) return util::makeError(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  // -0.0 compares equal to 0, so signbit is what tells "-0" from "0".
  if (d == 0) {
    out.append(std::signbit(d) ? "-0" : "0");
    return {};
  }
  detail::ShortestDecimal dec = detail::shortestDecimal(d);
  double mag = std::fabs(d);
  if (mag >= 1e-6 && mag < 1e21) {
    detail::appendPositional(out, dec);
  } else {
    detail::appendScientific(out, dec, 1);
  }
  return {};
}

// One open list or map. A general mapping (YAML only) is written as an object whose keys are
// the default texts of its keys, sorted by bytes; of keys with the same text the last wins.
struct Frame {
  const HostList* list = nullptr;
  HostMap::const_iterator it, end;
  std::vector<std::pair<std::string, const HostValue*>> pairs;
  std::size_t index = 0;
  bool isList = false;
  bool isPairs = false;
};

std::vector<std::pair<std::string, const HostValue*>> generalMapEntries(const HostPairs& pairs) {
  std::vector<std::pair<std::string, const HostValue*>> entries;
  entries.reserve(pairs.size());
  // Example: the keys Integer 2, "b" and true give the texts "2", "b" and "true". The pointers
  // point into the source pairs, so the value must outlive the write.
  for (const auto& [k, v] : pairs) entries.emplace_back(k.isString() ? k.asString() : defaultText(k), &v);
  // The stable sort keeps equal texts in source order, so in the loop below the later pair
  // replaces the earlier one and the last one wins.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, const HostValue*>> unique;
  for (auto& e : entries) {
    if (!unique.empty() && unique.back().first == e.first) {
      unique.back().second = e.second;
    } else {
      unique.push_back(std::move(e));
    }
  }
  return unique;
}

}  // namespace

// Iterative, so that deep values cannot exhaust the C++ stack.
util::Result<std::string> writeJson(const HostValue& value) {
  std::string out;
  std::vector<Frame> stack;
  // The value to write next; nullptr means the innermost frame should be advanced instead.
  const HostValue* next = &value;

  while (true) {
    if (next != nullptr) {
      const HostValue& v = *next;
      next = nullptr;
      switch (v.kind()) {
        case HostValue::Kind::Null:
          out.append("null");
          break;
        case HostValue::Kind::Boolean:
          out.append(v.asBool() ? "true" : "false");
          break;
        case HostValue::Kind::Number:
          if (auto st = appendNumber(out, v.asNumber()); !st) return st.error();
          break;
        case HostValue::Kind::Integer:
          out.append(std::to_string(v.asInteger()));
          break;
        case HostValue::Kind::String:
          appendString(out, v.asString());
          break;
        case HostValue::Kind::List: {
          out.push_back('[');
          Frame f;
          f.isList = true;
          f.list = &v.asList();
          stack.push_back(std::move(f));
          break;
        }
        case HostValue::Kind::Map: {
          out.push_back('{');
          Frame f;
          f.it = v.asMap().begin();
          f.end = v.asMap().end();
          stack.push_back(std::move(f));
          break;
        }
        case HostValue::Kind::GeneralMap: {
          out.push_back('{');
          Frame f;
          f.isPairs = true;
          f.pairs = generalMapEntries(v.asGeneralMap());
          stack.push_back(std::move(f));
          break;
        }
      }
    }
    // The root and every container have been fully written.
    if (stack.empty()) break;

    Frame& top = stack.back();
    if (top.isList) {
      if (top.index < top.list->size()) {
        if (top.index > 0) out.push_back(',');
        next = &(*top.list)[top.index++];
        continue;
      }
      out.push_back(']');
    } else if (top.isPairs) {
      if (top.index < top.pairs.size()) {
        if (top.index > 0) out.push_back(',');
        const auto& [key, val] = top.pairs[top.index++];
        appendString(out, key);
        out.push_back(':');
        next = val;
        continue;
      }
      out.push_back('}');
    } else {
      if (top.it != top.end) {
        if (top.index++ > 0) out.push_back(',');
        appendString(out, top.it->first);
        out.push_back(':');
        next = &top.it->second;
        ++top.it;
        continue;
      }
      out.push_back('}');
    }
    // The container is closed; the next pass continues with its parent frame.
    stack.pop_back();
  }
  return out;
}

}  // namespace kiln::values
