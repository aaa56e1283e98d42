// The program as a user runs it: options, start-up errors, the listening line, serving.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/http_client.h"
#include "support/temp_dir.h"

namespace kiln::testing {
namespace {

// Owns both ends of a pipe; an end that has been closed holds -1, and the destructor skips it.
// O_CLOEXEC keeps these ends out of other programs. The dup2 copies made in the child do not carry
// that flag, so the child's stdout and stderr survive execv.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // Setting the end to -1 keeps the destructor from closing the same descriptor a second time.
  void closeEnd(int i) {
    ::close(fd[i]);
    fd[i] = -1;
  }
};

// The program as a child process with its stdout and stderr captured.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<char*> argv;
    std::string program = KILN_BINARY;
    argv.push_back(program.data());
    // execv needs non-const char*, so args is copied. argv points into copy and program, and both
    // stay alive until execv runs in the child.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(out_.fd[1], 1);
      ::dup2(err_.fd[1], 2);
      // In the child, _exit skips stdio flushing and the parent's atexit handlers. A failed chdir
      // or exec therefore shows up only as exit status 127.
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // The parent closes its own write ends. Without this, reads would never see end of file after
    // the child exits.
    out_.closeEnd(1);
    err_.closeEnd(1);
  }
  // Kills and reaps a child that wait() never reaped. wait() sets pid_ to -1, which skips this.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads standard output up to and including the first line feed.
  std::string firstLine() {
    // Reads one byte at a time so nothing past the line feed is taken from the pipe, and wait()
    // still gets the rest. It returns a partial line if the stream ends first.
    std::string line;
    char c;
    while (::read(out_.fd[0], &c, 1) == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    return line;
  }

  // Waits for the end; returns the exit status with both outputs.
  int wait(std::string& out, std::string& err) {
    // Both pipes are drained together so that neither one fills up and blocks the child while the
    // other is being read.
    pollfd fds[2] = {{out_.fd[0], POLLIN, 0}, {err_.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
      // A failed poll, for example one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        // POLLHUP is also accepted, because a closed pipe may report only a hang-up. The following
        // read then returns 0.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          // End of file or a read error closes this stream. poll ignores a negative fd, so the
          // entry drops out.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal gives -1 instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  Pipe out_, err_;
  pid_t pid_ = -1;
};

struct Ended {
  int status;
  std::string out, err;
};

Ended runToEnd(const std::vector<std::string>& args, const std::string& cwd) {
  Child c(args, cwd);
  Ended e;
  e.status = c.wait(e.out, e.err);
  return e;
}

// A socket listening on every IPv4 interface at a port the system picked.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  // The zeroed address has port 0, so the system picks the port, and getsockname reads it back. If
  // socket fails, fd is -1 and bind fails, which throws.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listener failed");
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The port is released again when l goes out of scope, so it is free but not reserved.
std::uint16_t freePort() {
  Listener l;
  return l.port;
}

// The line is printed before the socket listens, so the first attempts may be refused.
HttpResponse getWhenUp(std::uint16_t port, std::string_view target) {
  // Up to about 1000 retries at 10 ms each, roughly ten seconds. After that the last error is
  // rethrown.
  for (int attempt = 0;; ++attempt) {
    try {
      return httpRequest(port, "GET", target);
    } catch (const std::exception&) {
      if (attempt > 1000) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

TEST(Program, HelpPrintsUsageAndExitsZero) {
  TempDir dir;
  for (const char* flag : {"-h", "-help", "--help"}) {
    Ended e = runToEnd({flag}, dir.path());
    EXPECT_EQ(e.status, 0) << flag;
    EXPECT_EQ(e.out, "") << flag;
    EXPECT_NE(e.err.find("path to project directory"), std::string::npos) << flag;
    EXPECT_NE(e.err.find("port to run on"), std::string::npos) << flag;
  }
}

TEST(Program, BadOptionsExitTwoBeforePrintingAnything) {
  TempDir dir;
  dir.mkdir("project");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error\n"},
      {{"-nope"}, "flag provided but not defined: -nope\n"},
      {{"-port"}, "flag needs an argument: -port\n"},
  };
  for (const auto& c : cases) {
    Ended e = runToEnd(c.args, dir.path());
    EXPECT_EQ(e.status, 2) << c.line;
    EXPECT_EQ(e.out, "") << c.line;
    // Only the start of stderr must match the message; the usage text follows it.
    EXPECT_EQ(e.err.substr(0, c.line.size()), c.line);
    EXPECT_NE(e.err.find("port to run on"), std::string::npos) << c.line;
  }
}

TEST(Program, MissingProjectDirectory) {
  TempDir dir;
  dir.write("file.txt", "x");
  struct Case {
    std::string project, quoted;
  } cases[] = {
      {"missing", "\"missing\""},
      {"file.txt", "\"file.txt\""},
      {dir.path() + "/missing/../x", "\"" + dir.path() + "/missing/../x\""},
      {"we\"ird\\name\t", "\"we\\\"ird\\\\name\\t\""},
  };
  for (const auto& c : cases) {
    Ended e = runToEnd({"-project", c.project, "-port", "0"}, dir.path());
    EXPECT_EQ(e.status, 1) << c.project;
    EXPECT_EQ(e.out, "") << c.project;
    EXPECT_EQ(e.err, "ERROR: project directory " + c.quoted + " does not exist\n") << c.project;
  }
}

TEST(Program, ServesTheDefaultProjectRelativeToTheWorkingDirectory) {
  TempDir dir;
  dir.write("project/hello.txt", "hello from the default project\n");
  std::uint16_t port = freePort();
  // 65536 more than the port: the value wraps to 16 bits.
  Child c({"-port=" + std::to_string(port + 65536)}, dir.path());
  // The printed port is the wrapped value. For example, 8080 passed as 73616 is printed as 8080,
  // and the server is reached on that port.
  EXPECT_EQ(c.firstLine(), "Listening on http://localhost:" + std::to_string(port) + "\n");
  HttpResponse r = getWhenUp(port, "/hello.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello from the default project\n");
}

TEST(Program, RelativeProjectOptionAndTwoDashes) {
  TempDir dir;
  dir.write("sites/one/a.txt", "one");
  std::uint16_t port = freePort();
  // Two-dash forms with separate values, and a project path with "./" and a trailing slash.
  Child c({"--project", "sites/./one/", "--port", std::to_string(port)}, dir.path());
  EXPECT_EQ(c.firstLine(), "Listening on http://localhost:" + std::to_string(port) + "\n");
  EXPECT_EQ(getWhenUp(port, "/a.txt").body, "one");
}

TEST(Program, PortZeroIsPrintedAsZero) {
  TempDir dir;
  dir.mkdir("project");
  Child c({"-port", "0"}, dir.path());
  // Only the printed line is checked. It shows the 0 as given, not a port the system chose.
  EXPECT_EQ(c.firstLine(), "Listening on http://localhost:0\n");
}

TEST(Program, PortInUsePrintsTheLineThenExitsOne) {
  TempDir dir;
  dir.mkdir("project");
  // taken keeps the port bound while the program runs, so the program prints its line and then
  // fails to listen.
  Listener taken;
  Ended e = runToEnd({"-port", std::to_string(taken.port)}, dir.path());
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "Listening on http://localhost:" + std::to_string(taken.port) + "\n");
  EXPECT_FALSE(e.err.empty());
}

}  // namespace
}  // namespace kiln::testing
