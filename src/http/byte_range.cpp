/*
 * Parses Range header values into byte ranges against a known representation size, and judges
 * whether the result deserves a partial answer. parseRange splits the value on commas and skips
 * empty members. It turns each remaining member into a start and length clipped to the size,
 * returning Malformed at the first bad member. Members wholly past the end are dropped, and a set
 * whose only members were dropped becomes NoOverlap. rangesWorthServing then checks the kept
 * ranges' count, total length and overlaps, and contentRange formats one range for a Content-Range
 * header.
 */
#include "http/byte_range.h"

#include <algorithm>
#include <charconv>

namespace kiln::http {
namespace {

// Only plain decimal digits: no sign, no blanks, no overflow.
bool parseCount(std::string_view s, std::uint64_t& out) {
  // The leading-digit test rejects empty or signed text, the end test rejects trailing characters,
  // and ec is set for values beyond uint64.
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string_view trimHeaderBlanks(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string ByteRange::contentRange(std::uint64_t size) const {
  // The last byte is start + length - 1, so {10, 5} against 100 bytes gives "bytes 10-14/100";
  // parseRange never yields a zero length.
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
}

RangeSet parseRange(std::string_view header, std::uint64_t size) {
  RangeSet set;
  if (header.empty()) return set;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return {RangeOutcome::Malformed, {}};
  std::string_view rest = header.substr(kPrefix.size());
  bool droppedOne = false;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trimHeaderBlanks(rest.substr(0, comma));
    if (!piece.empty()) {
      const std::size_t dash = piece.find('-');
      if (dash == std::string_view::npos) return {RangeOutcome::Malformed, {}};
      const std::string_view first = trimHeaderBlanks(piece.substr(0, dash));
      const std::string_view last = trimHeaderBlanks(piece.substr(dash + 1));
      std::uint64_t a = 0, b = 0;
      if (first.empty()) {
        // suffix-range: the last `b` bytes. A zero length selects nothing (RFC 9110 section 14.1.1),
        // and nothing can be selected from an empty representation.
        if (!parseCount(last, b)) return {RangeOutcome::Malformed, {}};
        if (b == 0 || size == 0) {
          droppedOne = true;
        } else {
          // With size 100, "-30" gives {70, 30} and "-500" is clipped to the whole {0, 100}.
          b = std::min(b, size);
          set.ranges.push_back({size - b, b});
        }
      } else {
        if (!parseCount(first, a)) return {RangeOutcome::Malformed, {}};
        if (a >= size) {
          droppedOne = true;  // starts past the end: whatever follows the "-" cannot matter
        } else {
          if (!last.empty() && (!parseCount(last, b) || b < a)) return {RangeOutcome::Malformed, {}};
          // With size 100, "90-" and "90-200" both give {90, 10}, and "10-19" gives {10, 10}.
          const std::uint64_t end = last.empty() ? size - 1 : std::min(b, size - 1);
          set.ranges.push_back({a, end - a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A mix of dropped and kept members stays Ranges; only sets whose members were all dropped
  // become NoOverlap, while "bytes=," with only empty members stays an empty Ranges.
  if (droppedOne && set.ranges.empty()) set.outcome = RangeOutcome::NoOverlap;
  return set;
}

bool rangesWorthServing(const std::vector<ByteRange>& ranges, std::uint64_t size) {
  if (ranges.size() > kMaxRanges) return false;
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges) total += r.length;  // each length is at most size: no overflow at this count
  if (total > size) return false;

  std::vector<ByteRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& x, const ByteRange& y) { return x.start < y.start; });
  std::uint64_t reach = 0;
  int overlaps = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Sorted by start, a range overlaps when it begins before the furthest end so far; one overlap
    // is tolerated. Example: {0,10}, {5,10}, {8,13} gives overlaps at 5 < 10 and 8 < 15, so false.
    if (i > 0 && sorted[i].start < reach && ++overlaps > 1) return false;
    reach = std::max(reach, sorted[i].start + sorted[i].length);
  }
  return true;
}

}  // namespace kiln::http
