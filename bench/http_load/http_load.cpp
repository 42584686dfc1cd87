// http_load <socket> <path> <connections> <seconds>: each of <connections> threads opens a
// connection, sends one GET <path>, reads the reply to the end and starts over, timing each
// exchange. Prints requests per second, the median and 99th percentile in milliseconds, and
// the failures.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.h"

namespace {

using namespace std::chrono_literals;
using halvorn::base::Clock;

bool oneRequest(const std::string& socket, const std::string& request) {
  auto conn = halvorn::base::DialUnix(socket, Clock::now() + 5s);
  if (!conn) return false;
  if (!conn->Write(request)) return false;
  char buf[65536];
  size_t total = 0;
  while (true) {
    auto n = conn->Read(buf, Clock::now() + 10s);
    if (!n) return false;
    if (*n == 0) break;
    if (total == 0 && (*n < 12 || std::string_view(buf, 12) != "HTTP/1.1 200")) return false;
    total += *n;
  }
  return total > 0;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: http_load <socket> <path> <connections> <seconds>\n");
    return 2;
  }
  halvorn::base::IgnoreSigpipe();
  std::string socket = argv[1];
  std::string request =
      std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  int connections = std::atoi(argv[3]);
  double seconds = std::atof(argv[4]);
  std::atomic<long> failed{0};
  std::mutex mu;  // guards millis
  std::vector<double> millis;
  auto end = Clock::now() +
             std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto start = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < connections; ++i) {
      workers.emplace_back([&] {
        std::vector<double> mine;
        while (Clock::now() < end) {
          auto t0 = Clock::now();
          if (oneRequest(socket, request)) {
            mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          } else {
            failed++;
          }
        }
        std::lock_guard lock(mu);
        millis.insert(millis.end(), mine.begin(), mine.end());
      });
    }
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  double rate = static_cast<double>(millis.size()) / elapsed;
  double p50 = percentile(millis, 0.50);
  double p99 = percentile(millis, 0.99);
  std::printf("%.0f %.3f %.3f %ld\n", rate, p50, p99, failed.load());
  return 0;
}
