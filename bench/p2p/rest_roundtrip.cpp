// p2p_rest_roundtrip BASE CAFILE N: N ListDevices calls through one client, each on a fresh
// connection to the stand-in; prints each call's seconds, one a line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "p2p/controlplane/controlplane.h"

int main(int argc, char** argv) {
  using namespace halvorn::p2p::controlplane;
  if (argc != 4) {
    std::fputs("usage: p2p_rest_roundtrip BASE CAFILE N\n", stderr);
    return 2;
  }
  auto endpoint = NewEndpoint(argv[1]);
  if (!endpoint) {
    std::fprintf(stderr, "error: %s\n", endpoint.error().what());
    return 1;
  }
  auto client = Client::New(*endpoint, NewHttpClient(HttpOptions{kRequestTimeout, argv[2]}));
  int n = std::atoi(argv[3]);
  for (int i = 0; i < n; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto devices = client.ListDevices(halvorn::base::Context::Background(), "tok-test");
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!devices || devices->empty()) {
      std::fprintf(stderr, "error: %s\n", devices ? "no devices" : devices.error().what());
      return 1;
    }
    std::printf("%.6f\n", took);
  }
  return 0;
}
