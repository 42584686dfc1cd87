// control_load <socket> <connections> <seconds>: each of <connections> threads opens a
// connection, sends one GET /health, reads the reply to the end and starts over. Prints the
// completed requests per second and the failures.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.h"

namespace {

using namespace std::chrono_literals;
using halvorn::base::Clock;

constexpr std::string_view kRequest =
    "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

bool oneRequest(const std::string& path) {
  auto conn = halvorn::base::DialUnix(path, Clock::now() + 5s);
  if (!conn) return false;
  if (!conn->Write(kRequest)) return false;
  char buf[4096];
  size_t total = 0;
  while (true) {
    auto n = conn->Read(buf, Clock::now() + 5s);
    if (!n) return false;
    if (*n == 0) break;
    if (total == 0 && (*n < 12 || std::string_view(buf, 12) != "HTTP/1.1 200")) return false;
    total += *n;
  }
  return total > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: control_load <socket> <connections> <seconds>\n");
    return 2;
  }
  halvorn::base::IgnoreSigpipe();
  std::string path = argv[1];
  int connections = std::atoi(argv[2]);
  double seconds = std::atof(argv[3]);
  std::atomic<long> done{0}, failed{0};
  auto end = Clock::now() +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto start = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < connections; ++i) {
      workers.emplace_back([&] {
        while (Clock::now() < end) (oneRequest(path) ? done : failed)++;
      });
    }
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.0f %ld\n", static_cast<double>(done.load()) / elapsed, failed.load());
  return 0;
}
