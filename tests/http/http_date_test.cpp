/*
 * Checks formatHttpDate and parseHttpDate against fixed instants. The preferred fixed-length form
 * must convert both ways, covering the epoch, a leap day, a late-century date and one second
 * before the epoch. The two obsolete forms only need to parse. Any other text must give an empty
 * result.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace kiln::http {
namespace {

TEST(HttpDate, Formats) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const auto& [secs, text] : cases) {
    EXPECT_EQ(formatHttpDate(secs), text) << "seconds: " << secs;
    EXPECT_EQ(parseHttpDate(text), secs) << "text: " << text;
  }
}

// Two-digit years map to 1994 and 2023 here. The asctime form accepts the day padded with either a
// blank or a zero.
TEST(HttpDate, ParsesTheObsoleteForms) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 06 08:49:37 1994", 784111777},
      {"Tuesday, 14-Nov-23 22:13:20 GMT", 1700000000},
  };
  for (const auto& [text, secs] : cases) EXPECT_EQ(parseHttpDate(text), secs) << "text: " << text;
}

TEST(HttpDate, RejectsOtherText) {
  // Rejected: other zones, stray blanks, a one-digit day, lowercase names and out-of-range fields.
  // 31 Nov and 29 Feb 1900 fail because those days do not exist; 24:00:00 and a 60th second fail
  // as well.
  const char* cases[] = {
      "",
      "yesterday",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Xyz, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "1700000000",
  };
  for (const char* text : cases) EXPECT_FALSE(parseHttpDate(text)) << "text: " << text;
}

}  // namespace
}  // namespace kiln::http
