/*
 * Exercises the fs library of a sandboxed state rooted at a project directory inside a temporary
 * base. The fixture builds the project, a sibling directory whose name extends the project's name,
 * a secret file beside them and a symlink to that file inside the project. The cases can then show
 * which paths resolve inside the project and which are refused. Each case's code and expected text
 * pass through fill, which turns {dir} into the real project path, and eval's results are joined
 * with |.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandboxed_lua.h"
#include "support/temp_dir.h"

namespace kiln::testing {
namespace {

using namespace std::string_literals;

struct Case {
  const char* code;
  std::string want;  // "{dir}" stands for the project directory
};

// Replaces each five-character {dir} with dir. The search restarts from the beginning each time,
// so dir must not itself contain {dir}.
std::string fill(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

class FsTest : public ::testing::Test {
 protected:
  // base_ is declared before dir_, so it exists when mkdir is called in dir_'s initialiser.
  FsTest() : dir_(base_.mkdir("site")) {
    base_.write("secret.txt", "secret");
    base_.write("site2/x.txt", "sibling");
    base_.write("site/b.txt", "bee");
    base_.write("site/1", "one");
    base_.write("site/a.txt", "a");
    base_.write("site/_private/data.json", "{}");
    base_.write("site/sub/b", "");
    base_.write("site/sub/.hidden", "");
    base_.write("site/sub/a.txt", "");
    ::symlink((base_.path() + "/secret.txt").c_str(), (dir_ + "/link.txt").c_str());
  }

  void runCases(const std::vector<Case>& cases) {
    // One state serves all cases in a call, so a file written by one case can be read back by a
    // later one.
    SandboxedLua lua(dir_);
    for (const Case& c : cases) EXPECT_EQ(lua.eval(fill(c.code, dir_)), fill(c.want, dir_)) << c.code;
  }

  TempDir base_;
  std::string dir_;
};

// Reads resolve relative and absolute paths after cleaning .. and accept a number as a name. A
// symlink is followed even when its target lies outside. An empty, missing or non-string name
// means the project directory itself. A path that leaves the project after cleaning is refused,
// including the sibling that shares its prefix. A NUL inside a name reaches the open call and
// fails there.
TEST_F(FsTest, Read) {
  runCases({
      {"return fs.read('b.txt')", "bee|nil"},
      {"return fs.read('a/../b.txt')", "bee|nil"},
      {"return fs.read('{dir}/b.txt')", "bee|nil"},
      {"return fs.read(1)", "one|nil"},
      {"return fs.read('_private/data.json')", "{}|nil"},
      {"return fs.read('link.txt')", "secret|nil"},
      {"return fs.read('')", "|read {dir}: is a directory"},
      {"return fs.read()", "|read {dir}: is a directory"},
      {"return fs.read({})", "|read {dir}: is a directory"},
      {"return fs.read('missing.json')", "|open {dir}/missing.json: no such file or directory"},
      {"return fs.read('../secret.txt')", "|access denied"},
      {"return fs.read('/etc/passwd')", "|access denied"},
      {"return fs.read('a/../../x')", "|access denied"},
      {"return fs.read('{dir}2/x.txt')", "|access denied"},
      {"return fs.read('b.txt\\0.json')", "|open {dir}/b.txt\0.json: invalid argument"s},
  });
}

// Writes replace existing content. A missing or table value writes an empty file and a number
// writes its text. Parent directories are never created, and escaping paths are refused.
TEST_F(FsTest, Write) {
  runCases({
      {"local ok, err = fs.write('w.txt', 'x') return ok, err, fs.read('w.txt')", "true|nil|x|nil"},
      {"local ok, err = fs.write('b.txt', 'shorter') return ok, err, fs.read('b.txt')", "true|nil|shorter|nil"},
      {"local ok, err = fs.write('a.txt') return ok, err, fs.read('a.txt')", "true|nil||nil"},
      {"local ok, err = fs.write('n.txt', 42) return ok, err, fs.read('n.txt')", "true|nil|42|nil"},
      {"local ok, err = fs.write('t.txt', {}) return ok, err, fs.read('t.txt')", "true|nil||nil"},
      {"return fs.write('new/file.txt', 'x')", "false|open {dir}/new/file.txt: no such file or directory"},
      {"return fs.write('sub', 'x')", "false|open {dir}/sub: is a directory"},
      {"local ok, err = fs.write('../escape.txt', 'x') return ok, err, fs.exists('../escape.txt')", "false|access denied|false"},
  });
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/w.txt").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 here and restored at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The new file's permission bits must be 0644 with the process umask taken away.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  EXPECT_NE(::access((base_.path() + "/escape.txt").c_str(), F_OK), 0);
}

// Listings are sorted byte-wise and include dot files. exists returns one boolean: true for the
// root, directories, files and symlinks, and false for missing names, names holding a NUL and
// escapes.
TEST_F(FsTest, ListAndExists) {
  runCases({
      {"local names = fs.list('sub') return table.concat(names, ','), select(2, fs.list('sub'))", ".hidden,a.txt,b|nil"},
      {"return table.concat(fs.list(''), ',')", "1,_private,a.txt,b.txt,link.txt,sub"},
      {"return fs.list('missing')", "nil|open {dir}/missing: no such file or directory"},
      {"return fs.list('a.txt')", "nil|readdirent {dir}/a.txt: not a directory"},
      {"return fs.list('..')", "nil|access denied"},
      {"return fs.exists(''), fs.exists('sub'), fs.exists('b.txt'), fs.exists('link.txt')", "true|true|true|true"},
      {"return fs.exists('b.txt\\0x'), fs.list('sub\\0x')", "false|nil|open {dir}/sub\0x: invalid argument"s},
      {"return select('#', fs.exists('missing')), fs.exists('missing'), fs.exists('../secret.txt')", "1|false|false"},
  });
}

}  // namespace
}  // namespace kiln::testing
