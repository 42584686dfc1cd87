// Routes arbitrary requests through the table on an engine over an in-memory pane host: every
// answer is a JSON object (or raw bytes) with a status, never a crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "control/api.h"
#include "panes/fake_test.h"
#include "paths/testroot_test.h"

namespace {

using namespace halvorn;

struct World {
  std::string root;
  panes::testing::FakePanes host;
  std::unique_ptr<control::API> api;
};

World* world = nullptr;

void removeRoot() { std::filesystem::remove_all(world->root); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  auto root = paths::testing::MakeTestRoot("halvorn-route-fuzz");
  if (!root) std::abort();
  world->root = *root;
  std::atexit(removeRoot);
  world->host.AddWindow("claude", world->root + "/home", {{"@display", "x"}});
  world->host.AddProc(0, 7, "claude --resume x");
  world->api = std::make_unique<control::API>(
      std::make_shared<sessions::Engine>(world->host.Connector()), nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The request line and path up to the first line feed, the body after it.
  size_t cut = input.find('\n');
  std::string head(input.substr(0, cut));
  std::string body(cut == std::string_view::npos ? "" : input.substr(cut + 1));
  auto req = control::ParseRequest(head + "\r\n\r\n", body);
  if (!req) return 0;
  // Commands, file operations and clones act on the real machine; their own targets cover them.
  if (req->Path.starts_with("/vms/") &&
      (req->Path.ends_with("/exec") || req->Path.ends_with("/file"))) {
    return 0;
  }
  if (req->Body.contains("cloneURL")) return 0;
  // Removing worktrees runs git on the named repository; the verbs' target covers it in memory.
  if (req->Path == "/agent-sessions/worktree-discard") return 0;
  {
    // Shell windows opened by earlier inputs would pile up; each input starts from one window.
    std::lock_guard lock(world->host.mu);
    world->host.windows.resize(1);
    world->host.created.clear();
    world->host.calls.clear();
  }
  control::Response resp = world->api->Route(*req);
  if (!resp.Raw && !resp.Body.is_object()) __builtin_trap();
  if (resp.Status != 0 && (resp.Status < 100 || resp.Status > 599)) __builtin_trap();
  return 0;
}
