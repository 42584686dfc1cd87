// API::Route alone, in process: finding a request's row and running its handler, without the
// socket and the threads around it, over an engine whose pane host never answers. The same file
// built against two trees compares their routers; run.py measures the whole road over
// control.sock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/tempdir.h"
#include "control/api.h"

namespace {

using namespace halvorn;

// The engine's data folder is removed when the program ends; the API is left standing until
// then, as the daemon leaves its own.
struct Fixture {
  std::string dir;
  control::API* api = nullptr;
  ~Fixture() { base::RemoveTree(dir); }
};

control::API& api() {
  static Fixture f = [] {
    auto dir = base::MakeTempDir("halvorn-route-bench-");
    if (!dir) std::abort();
    setenv("TANDREL_HALVORN_DATA", (*dir + "/data").c_str(), 1);
    auto down = []() -> base::Result<std::unique_ptr<panes::Client>> {
      return base::Failf("no pane host");
    };
    return Fixture{*dir, new control::API(std::make_shared<sessions::Engine>(down), nullptr)};
  }();
  return *f.api;
}

void route(benchmark::State& state, const char* method, const char* path, const char* body) {
  auto req = control::ParseRequest(std::string(method) + " " + path + " HTTP/1.1\r\n\r\n", body);
  if (!req) {
    state.SkipWithError("the request does not parse");
    return;
  }
  for (auto _ : state) {
    control::Request r = *req;
    benchmark::DoNotOptimize(api().Route(r));
  }
}

BENCHMARK_CAPTURE(route, health, "GET", "/health", "");
BENCHMARK_CAPTURE(route, state, "GET", "/state", "");
BENCHMARK_CAPTURE(route, start_unknown_agent, "POST", "/agent-sessions/start", R"({"tool":"vim"})");
BENCHMARK_CAPTURE(route, verb_unknown_session, "POST",
                  "/agent-sessions/AAAAAAAA-0000-4000-8000-000000000001/rename",
                  R"({"title":"x"})");
BENCHMARK_CAPTURE(route, screen_without_window, "POST", "/vms/x/screen", "{}");
BENCHMARK_CAPTURE(route, no_such_route, "PUT", "/state", "");

}  // namespace

BENCHMARK_MAIN();
