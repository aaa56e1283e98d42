// The request hot path: parsing a head, path checks, the response head, dispatch to a static
// file, and a whole keep-alive round trip on loopback for a 1 KiB file.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http/connection.h"
#include "http/response_writer.h"
#include "http/server.h"
#include "http/url.h"
#include "site/dispatcher.h"

namespace {

namespace bhttp = boost::beast::http;

// Times the server's request path in layers, from the cheapest step to a full round trip. A
// browser-style request head for a stylesheet, with a query on its target, is parsed and admitted.
// Sample paths go through the normal-form check, normalisation, decoding and the hidden check. A
// response head is built for a 1 KiB body, a static file is dispatched through the site handler,
// and the same file is fetched repeatedly over one loopback keep-alive connection. Project gives
// the last two benchmarks a throwaway site directory holding that file.
constexpr std::string_view kBrowserRequest =
    "GET /static/style.css?v=3 HTTP/1.1\r\n"
    "Host: localhost:8080\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0\r\n"
    "Accept: text/css,*/*;q=0.1\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Connection: keep-alive\r\n"
    "Referer: http://localhost:8080/blog/first-post\r\n"
    "Cookie: session=0123456789abcdef; theme=dark\r\n"
    "Sec-Fetch-Dest: style\r\n"
    "Sec-Fetch-Mode: no-cors\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "\r\n";

// A project directory under the system's temporary directory, removed at the end.
struct Project {
  std::string dir;
  // mkdtemp fills in the XXXXXX suffix in place, so tmpl must be a writable copy; failure aborts,
  // since no site benchmark can run without the directory.
  Project() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kiln-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    // canonical resolves symbolic links in the temporary path, so dir is an absolute real path.
    dir = std::filesystem::canonical(tmpl).string();
    std::filesystem::create_directories(dir + "/static");
    // The file holds exactly 1024 'k' bytes; the loopback benchmark relies on that length to find
    // the end of each answer.
    std::ofstream(dir + "/static/file.txt") << std::string(1024, 'k');
  }
  // Locals declared after a Project, such as the server, are destroyed first, so the tree outlives
  // them.
  ~Project() { std::filesystem::remove_all(dir); }
};

void BM_ParseAndAdmitRequestHead(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh parser each iteration, since one parser handles one message; the 1 MiB header limit
    // is the one the connection uses.
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(1 << 20);
    boost::beast::error_code ec;
    // ec is not checked; the same fixed head is supplied whole on every iteration.
    parser.put(boost::asio::buffer(kBrowserRequest.data(), kBrowserRequest.size()), ec);
    kiln::http::Admission a = kiln::http::admit(parser.get());
    benchmark::DoNotOptimize(a.request.Path.data());
  }
  // Throughput is counted in request-head bytes handled per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBrowserRequest.size()));
}
BENCHMARK(BM_ParseAndAdmitRequestHead);

void BM_PathChecks(benchmark::State& state) {
  const std::string_view paths[] = {"/static/style.css", "/blog/2024/first-post", "/a/./b/../c//d/",
                                    "/a%20b/c%2Fd.txt"};
  // state.range(0), 0 to 3 from DenseRange below, picks one path: plain ones, one with dot
  // segments and doubled slashes, one with percent escapes.
  std::string_view p = paths[state.range(0)];
  for (auto _ : state) {
    bool clean = kiln::http::isNormalPath(p);
    // normalizePath runs only when the check fails, the same order admit uses, so normal paths pay
    // only for the check.
    if (!clean) benchmark::DoNotOptimize(kiln::http::normalizePath(p));
    auto decoded = kiln::http::percentDecodePath(p);
    benchmark::DoNotOptimize(decoded);
    // isHidden gets the decoded form, as admit stores decoded paths in Request::Path.
    benchmark::DoNotOptimize(kiln::site::isHidden(*decoded));
  }
}
BENCHMARK(BM_PathChecks)->DenseRange(0, 3);

void BM_PrepareReply(benchmark::State& state) {
  const std::string body(1024, 'k');
  for (auto _ : state) {
    kiln::http::Response w;
    w.Header.set("Content-Type", "text/plain; charset=utf-8");
    w.Header.set("Last-Modified", "Mon, 02 Jan 2006 15:04:05 GMT");
    w.Header.set("Accept-Ranges", "bytes");
    w.Body = body;
    // ReplyInfo here means HTTP/1.1, not HEAD, keep-alive on; the date text is ready made, so no
    // date formatting is timed.
    auto p = kiln::http::prepareReply(w, {11, false, true}, "Mon, 02 Jan 2006 15:04:05 GMT");
    benchmark::DoNotOptimize(p.head.data());
  }
}
BENCHMARK(BM_PrepareReply);

void BM_DispatchStaticFile(benchmark::State& state) {
  // Project and handler are built once, outside the loop, so only dispatching one GET is timed.
  Project project;
  kiln::site::Handler handler = kiln::site::handler(project.dir);
  for (auto _ : state) {
    kiln::http::Request r;
    r.Method = "GET";
    r.Path = "/static/file.txt";
    // Target is the bare path, as admit would set it for a request with no query.
    r.Target = r.Path;
    kiln::http::Response w;
    handler(w, r);
    benchmark::DoNotOptimize(w.Status);
  }
}
BENCHMARK(BM_DispatchStaticFile);

// One request after another on a single keep-alive connection, through the real server.
void BM_LoopbackStaticFile(benchmark::State& state) {
  Project project;
  // Port 0 lets the system pick a free port, read back below with server.port().
  kiln::http::Server server(kiln::site::handler(project.dir));
  if (!server.listen("127.0.0.1", 0).ok()) {
    state.SkipWithError("listen failed");
    return;
  }
  // serve runs on its own thread until stop() after the loop; its result is discarded.
  std::thread serving([&] { (void)server.serve(); });
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // TCP_NODELAY keeps the small request from being held back behind the previous exchange's
  // acknowledgement.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  const std::string request = "GET /static/file.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // 64 KiB is ample for one response head plus its 1 KiB body.
  std::string buffer(64 * 1024, '\0');
  for (auto _ : state) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
    // The answer ends with the 1 KiB body of 'k's.
    std::size_t got = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
      // Zero means the server closed the keep-alive connection, negative an error; either ends the
      // run.
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
      std::string_view seen(buffer.data(), got);
      std::size_t end = seen.find("\r\n\r\n");
      // The answer is complete once 1024 bytes follow the blank line ending the head: a head
      // ending at offset 150 with got 1178 gives 1178 - 150 - 4 = 1024.
      if (end != std::string_view::npos && got - end - 4 >= 1024) break;
    }
  }
  ::close(fd);
  // stop must come before join, or the serving thread would never return.
  server.stop();
  serving.join();
}
// Real time, because much of the work runs on the server thread and in the kernel rather than in
// this thread's CPU time.
BENCHMARK(BM_LoopbackStaticFile)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
