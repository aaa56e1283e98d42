#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::http {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  // "bytes first-last/size"
  std::string contentRange(std::uint64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeOutcome {
  Ranges,     // `ranges` holds the satisfiable ranges in the order given (none when there was no header)
  Malformed,  // not a bytes range set we understand
  NoOverlap,  // well formed, but no range overlaps the representation
};

struct RangeSet {
  RangeOutcome outcome = RangeOutcome::Ranges;
  std::vector<ByteRange> ranges;
};

// Without the blanks, tabs and line ends around it, as members of header lists are compared.
std::string_view trimHeaderBlanks(std::string_view s);

// Parses a Range header value ("bytes=0-9,-5") against a representation of `size` bytes.
// Ranges are clipped to the size; those starting beyond it are dropped.
RangeSet parseRange(std::string_view header, std::uint64_t size);

// More ranges than this in one request are not honoured.
inline constexpr std::size_t kMaxRanges = 100;

// Whether parsed ranges deserve a partial answer rather than the whole representation: not
// more bytes in total than the representation has, not absurdly many ranges, and not more
// than one range overlapping another (the shapes used to make a small file send a lot).
bool rangesWorthServing(const std::vector<ByteRange>& ranges, std::uint64_t size);

}  // namespace kiln::http
