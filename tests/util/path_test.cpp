/*
 * Table tests for lexical path cleaning and for confining a path to a project directory.
 */
#include "util/path.h"

#include <gtest/gtest.h>

namespace kiln::util {
namespace {

// Empty input gives ".". ".." above the root is dropped for absolute paths but kept for relative
// ones ("a/../.." gives ".."). "a..b" is an ordinary name, not a parent step.
TEST(CleanPath, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"/", "/"},           {"//a//b/", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},  {"/../../x", "/x"},   {"a/../..", ".."},   {"a/b/../../c", "c"},
      {"./", "."},        {"/a/b/..", "/a"},    {"..//x", "../x"},   {"/a..b/c", "/a..b/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << "input: " << in;
}

// Relative inputs are joined to the project. A result outside the project is the empty string.
// "/srv/site2" fails even though it starts with the text "/srv/site", because confinement compares
// whole components.
TEST(SanitizePath, ConfinesByWholeComponents) {
  const std::string project = "/srv/site";
  const std::pair<const char*, const char*> cases[] = {
      {"", "/srv/site"},
      {"a/../b.txt", "/srv/site/b.txt"},
      {"/srv/site", "/srv/site"},
      {"/srv/site/x/y", "/srv/site/x/y"},
      {"_private/data.json", "/srv/site/_private/data.json"},
      {"../secret.txt", ""},
      {"/etc/passwd", ""},
      {"a/../../x", ""},
      {"/srv/site2/x.txt", ""},
      {"/srv/site/../site2", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizePath(in, project), want) << "input: " << in;
}

// With "/" as the project every absolute path is inside. "../x" cleans to "/x" rather than being
// rejected.
TEST(SanitizePath, RootProjectAcceptsEveryAbsolutePath) {
  EXPECT_EQ(sanitizePath("/etc/passwd", "/"), "/etc/passwd");
  EXPECT_EQ(sanitizePath("../x", "/"), "/x");
}

}  // namespace
}  // namespace kiln::util
