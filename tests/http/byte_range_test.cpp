/*
 * Checks the byte-range helpers from http/byte_range.h. The first test is a table of Range header
 * values and resource sizes with the expected outcome and ranges given as {start, length};
 * contentRange is checked for its "bytes first-last/size" form. rangesWorthServing is checked
 * against overlap, total-size and count limits, including the kMaxRanges boundary.
 */
#include "http/byte_range.h"

#include <gtest/gtest.h>

namespace kiln::http {

// Lets GoogleTest print a RangeOutcome by name in failure messages.
void PrintTo(RangeOutcome o, std::ostream* os) {
  *os << (o == RangeOutcome::Ranges ? "Ranges" : o == RangeOutcome::Malformed ? "Malformed" : "NoOverlap");
}

namespace {

struct RangeCase {
  const char* header;
  std::uint64_t size;
  RangeOutcome outcome;
  std::vector<ByteRange> ranges;  // {start, length}
};

TEST(ParseRange, Cases) {
  using enum RangeOutcome;
  // Per this table: an empty or bare "bytes=" header gives Ranges with none listed; suffix and
  // open ranges are clipped to the size; ranges past the end are dropped, and NoOverlap results
  // only when none remain; bad syntax gives Malformed.
  const RangeCase cases[] = {
      {"", 100, Ranges, {}},
      {"bytes=0-9", 100, Ranges, {{0, 10}}},
      {"bytes=10-", 100, Ranges, {{10, 90}}},
      {"bytes=-10", 100, Ranges, {{90, 10}}},
      {"bytes=-500", 100, Ranges, {{0, 100}}},
      {"bytes=90-500", 100, Ranges, {{90, 10}}},
      {"bytes=99-99", 100, Ranges, {{99, 1}}},
      {"bytes=0-0,-1", 100, Ranges, {{0, 1}, {99, 1}}},
      {"bytes= 0-4 , 10 - 14 ,", 100, Ranges, {{0, 5}, {10, 5}}},
      {"bytes=,,0-4", 100, Ranges, {{0, 5}}},
      {"bytes=", 100, Ranges, {}},
      {"bytes=500-600", 100, NoOverlap, {}},
      {"bytes=100-", 100, NoOverlap, {}},
      {"bytes=-0", 100, NoOverlap, {}},
      {"bytes=500-600,0-1", 100, Ranges, {{0, 2}}},
      {"bytes=0-9", 0, NoOverlap, {}},
      {"bytes=-5", 0, NoOverlap, {}},
      {"bytes=500-abc", 100, NoOverlap, {}},
      {"bytes=0-9,500-x", 100, Ranges, {{0, 10}}},
      {"items=0-9", 100, Malformed, {}},
      {"Bytes=0-9", 100, Malformed, {}},
      {"bytes=9-0", 100, Malformed, {}},
      {"bytes=5", 100, Malformed, {}},
      {"bytes=-", 100, Malformed, {}},
      {"bytes=a-9", 100, Malformed, {}},
      {"bytes=0-9x", 100, Malformed, {}},
      {"bytes=+1-9", 100, Malformed, {}},
      {"bytes=--5", 100, Malformed, {}},
      {"bytes=0-9,x", 100, Malformed, {}},
      {"bytes=99999999999999999999-", 100, Malformed, {}},
  };
  for (const auto& c : cases) {
    const RangeSet got = parseRange(c.header, c.size);
    EXPECT_EQ(got.outcome, c.outcome) << "header: " << c.header << " size " << c.size;
    EXPECT_EQ(got.ranges, c.ranges) << "header: " << c.header << " size " << c.size;
  }
}

TEST(ParseRange, ContentRange) {
  EXPECT_EQ((ByteRange{0, 10}.contentRange(100)), "bytes 0-9/100");
  EXPECT_EQ((ByteRange{99, 1}.contentRange(100)), "bytes 99-99/100");
}

TEST(RangesWorthServing, Cases) {
  // Per this table, a set fails when its ranges add up to more bytes than the resource, or when it
  // has several overlaps; a single overlap still passes.
  const std::pair<const char*, bool> cases[] = {
      {"bytes=0-9", true},
      {"bytes=0-9,20-29", true},
      {"bytes=0-99", true},
      {"bytes=0-49,50-99", true},
      {"bytes=0-49,50-99,0-0", false},  // more bytes than the file
      {"bytes=0-9,5-14", true},         // one overlap is tolerated
      {"bytes=0-1,0-1,0-1", false},
      {"bytes=0-4,2-6,40-41,41-42", false},
  };
  for (const auto& [header, want] : cases) {
    EXPECT_EQ(rangesWorthServing(parseRange(header, 100).ranges, 100), want) << "header: " << header;
  }

  std::string many = "bytes=";
  // kMaxRanges + 1 single-byte ranges are refused.
  for (std::size_t i = 0; i <= kMaxRanges; ++i) many += std::to_string(i) + "-" + std::to_string(i) + ",";
  EXPECT_FALSE(rangesWorthServing(parseRange(many, 1000).ranges, 1000));
  std::string enough = "bytes=";
  // Exactly kMaxRanges ranges on every other byte, so that no two touch, are accepted.
  for (std::size_t i = 0; i < kMaxRanges; ++i) enough += std::to_string(i * 2) + "-" + std::to_string(i * 2) + ",";
  EXPECT_TRUE(rangesWorthServing(parseRange(enough, 1000).ranges, 1000));
}

}  // namespace
}  // namespace kiln::http
