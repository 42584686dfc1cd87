// broker_bench DEVICEID: the dialling broker's figures, each beside its peer in the same run.
// Prints "echo PORT" (its own echo server, the serving side's local server), then waits for
// "go SOCATPORT" on standard input (socat relaying to that echo server), dials the device and
// prints one "name value" line per figure:
//   bulk_broker / bulk_socat  seconds to echo kBulkBytes through the broker's stream / socat
//   rtt_relay / rtt_direct    median microseconds of a 1-byte round trip through the stream /
//                             straight to the echo server
//   dial_cached / dial_raw    median microseconds of a cached-path Dial / one raw connect()
//                             to the same relayed address
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "p2p/broker/broker.h"

namespace {

using namespace halvorn;
using Clock = std::chrono::steady_clock;

constexpr size_t kBulkBytes = size_t{256} << 20;
constexpr size_t kChunk = 64 * 1024;
constexpr int kRoundTrips = 2000;
constexpr int kDials = 50;
constexpr auto kDialLimit = std::chrono::seconds(60);

void echo(std::shared_ptr<p2p::net::SocketConn> c) {
  std::vector<char> buf(kChunk);
  while (true) {
    auto n = c->Read(buf);
    if (!n || *n == 0) break;
    if (!c->Write(std::string_view(buf.data(), *n)).status) break;
  }
  c->Close();
}

// Sends kBulkBytes and reads them back at the same time; seconds taken.
double bulk(p2p::net::Conn& c) {
  auto start = Clock::now();
  std::jthread writer([&c] {
    std::string chunk(kChunk, 'x');
    for (size_t sent = 0; sent < kBulkBytes; sent += kChunk) {
      if (!c.Write(chunk).status) return;
    }
  });
  std::vector<char> buf(kChunk);
  size_t got = 0;
  while (got < kBulkBytes) {
    auto n = c.Read(buf);
    if (!n || *n == 0) {
      std::fprintf(stderr, "error: stream ended after %zu bytes\n", got);
      std::exit(1);
    }
    got += *n;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One 1-byte round trip; microseconds.
double roundTrip(p2p::net::Conn& c) {
  char b = 'p';
  std::vector<char> in(1);
  auto start = Clock::now();
  if (!c.Write(std::string_view(&b, 1)).status) std::exit(1);
  auto n = c.Read(in);
  if (!n || *n != 1) {
    std::fputs("error: no round trip\n", stderr);
    std::exit(1);
  }
  return us(Clock::now() - start);
}

double roundTrips(p2p::net::Conn& c) {
  std::vector<double> t;
  for (int i = 0; i < kRoundTrips; ++i) t.push_back(roundTrip(c));
  return median(t);
}

std::shared_ptr<p2p::net::SocketConn> dialPlain(int port) {
  auto c =
      p2p::net::DialTCP(base::Context::Background().WithTimeout(kDialLimit), "127.0.0.1", port);
  if (!c) {
    std::fprintf(stderr, "error: %s\n", c.error().Message().c_str());
    std::exit(1);
  }
  return *c;
}

// One connect() on a fresh socket, closed again; microseconds.
double rawConnect(const sockaddr_in& to) {
  auto start = Clock::now();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) std::exit(1);
  double took = us(Clock::now() - start);
  close(fd);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 2) {
    std::fputs("usage: broker_bench DEVICEID\n", stderr);
    return 2;
  }
  auto ln = p2p::net::Listener::ListenTCP("127.0.0.1", 0);
  if (!ln) return 1;
  std::jthread acceptor([&ln] {
    while (true) {
      auto c = (*ln)->Accept();
      if (!c) return;
      std::thread(echo, *c).detach();
    }
  });
  std::printf("echo %d\n", (*ln)->Port());
  std::fflush(stdout);
  std::string word;
  int socatPort = 0;
  if (!(std::cin >> word >> socatPort) || word != "go") return 2;

  auto b = p2p::broker::Broker::NewBroker();
  auto ctx = base::Context::Background().WithTimeout(kDialLimit);
  auto stream = b->Dial(ctx, argv[1]);
  if (!stream) {
    std::fprintf(stderr, "error: %s\n", stream.error().Message().c_str());
    return 1;
  }
  std::printf("connected %s\n", b->PathOf(argv[1]).c_str());
  // One round trip first: the serving side has bound its leg and joined it to the echo server,
  // so the figures are of the steady stream.
  (void)roundTrip(**stream);

  std::printf("bulk_broker %.4f\n", bulk(**stream));
  auto viaSocat = dialPlain(socatPort);
  std::printf("bulk_socat %.4f\n", bulk(*viaSocat));
  viaSocat->Close();

  std::printf("rtt_relay %.1f\n", roundTrips(**stream));
  auto direct = dialPlain((*ln)->Port());
  std::printf("rtt_direct %.1f\n", roundTrips(*direct));
  direct->Close();

  sockaddr_in relayed{};
  relayed.sin_family = AF_INET;
  auto remote = (*stream)->RemoteAddr();
  relayed.sin_port = htons(static_cast<uint16_t>(remote.port));
  inet_pton(AF_INET, remote.ip.c_str(), &relayed.sin_addr);
  (*stream)->Close();
  std::vector<double> cached, raw;
  for (int i = 0; i < kDials; ++i) {
    auto start = Clock::now();
    auto c = b->Dial(ctx, argv[1]);
    cached.push_back(us(Clock::now() - start));
    if (!c) return 1;
    (*c)->Close();
    raw.push_back(rawConnect(relayed));
  }
  std::printf("dial_cached %.1f\ndial_raw %.1f\n", median(cached), median(raw));
  std::fflush(stdout);
  b->Close();
  (*ln)->Close();
  return 0;
}
