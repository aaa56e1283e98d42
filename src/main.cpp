// Start-up: the options, the project directory, the one line, then serving until killed.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http/server.h"
#include "site/dispatcher.h"
#include "util/options.h"

namespace {

int run(int argc, char** argv) {
  using kiln::util::ParsedOptions;
  // argv[0] names the program in the usage text. When argc is 0 there is no argv[0], so "kiln" is
  // used instead.
  const std::string program = argc > 0 ? argv[0] : "kiln";
  // Options start after the program name. When argc is 0 the range is empty.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParsedOptions parsed = kiln::util::parseOptions(args);
  if (parsed.outcome == ParsedOptions::Outcome::Help) {
    std::fputs(kiln::util::usageText(program).c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == ParsedOptions::Outcome::Error) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), kiln::util::usageText(program).c_str());
    // Bad options exit with 2 and failures after parsing exit with 1. Help exits with 0 and, like
    // errors, goes to stderr.
    return 2;
  }
  const kiln::util::Options& options = parsed.options;

  kiln::util::Result<std::string> projectDir = kiln::util::absolutePath(options.project);
  if (!projectDir) {
    std::fprintf(stderr, "ERROR: unable to resolve project directory: %s\n", projectDir.error().message.c_str());
    return 1;
  }
  struct stat st;
  // stat follows symbolic links, so a link to a directory is accepted. Any stat failure is
  // reported as the directory not existing.
  if (::stat(projectDir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "ERROR: project directory %s does not exist\n",
                 kiln::util::quoteText(options.project).c_str());
    return 1;
  }
  // The port wraps to 16 bits: 70000 listens on 4464, -1 on 65535.
  const auto port = static_cast<std::uint16_t>(options.port);

  kiln::http::Server server(kiln::site::handler(*projectDir));
  // The line is printed and flushed before listen, so it shows up even when binding then fails,
  // and even when stdout is a buffered pipe.
  std::printf("Listening on http://localhost:%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  if (kiln::util::Status st = server.listen("", port); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  // serve only comes back to here when it stops. A successful return gives exit code 0.
  if (kiln::util::Status st = server.serve(); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
