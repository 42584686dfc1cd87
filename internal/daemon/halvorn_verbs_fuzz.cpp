// Hands arbitrary verbs and bodies to the daemon-level verbs, over an engine on an in-memory pane
// host and stand-ins for the account, the link, the agents and the updater: every answer is a
// JSON object with a status, never a crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/json.h"
#include "daemon/halvorn_api.h"
#include "daemon/halvorn_fakes_test.h"
#include "panes/fake_test.h"
#include "paths/testroot_test.h"

namespace {

using namespace halvorn;
using namespace halvorn::daemon;

struct World {
  std::string root;
  panes::testing::FakePanes host;
  testing::CallLog calls;
  testing::FakeFuncs funcs{calls};
  testing::FakeUpdater updates;
  std::unique_ptr<HalvornAPI> api;
};

World* world = nullptr;

void removeRoot() { std::filesystem::remove_all(world->root); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  auto root = paths::testing::MakeTestRoot("halvorn-verbs-fuzz");
  if (!root) std::abort();
  world->root = *root;
  std::atexit(removeRoot);
  world->host.AddWindow("claude", world->root + "/home", {{"@display", "x"}});
  world->host.AddProc(0, 7, "claude --resume x");
  auto remote = std::make_shared<Remote>();
  auto account = std::make_unique<testing::FakeAccount>(world->calls);
  account->servers = base::Json::array(
      {{{"id", "0F8E2A1C-3B4D-4E5F-8A6B-7C8D9E0F1A2B"}, {"name", "mac"}, {"user", 5}}});
  remote->account = std::move(account);
  remote->linker = std::make_unique<testing::FakeLink>(world->calls);
  world->updates.answers = {testing::FakeUpdater::Answer(std::optional(testing::releaseOf("2.0")))};
  world->api = std::make_unique<HalvornAPI>(
      std::make_shared<sessions::Engine>(world->host.Connector()), remote, base::Signal(),
      world->funcs.funcs(), world->updates.funcs());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The verb up to the first line feed, the body after it, as the router gives them: an object,
  // or an empty one when the body is none.
  size_t cut = input.find('\n');
  std::string verb(input.substr(0, cut));
  bool ok = false;
  base::Json body =
      base::ParseJSON(cut == std::string_view::npos ? "" : input.substr(cut + 1), &ok);
  if (!ok || !body.is_object()) body = base::Json::object();
  {
    // Windows opened by earlier inputs would pile up; each input starts from one window.
    std::lock_guard lock(world->host.mu);
    world->host.windows.resize(1);
    world->host.created.clear();
    world->host.calls.clear();
  }
  auto [status, reply] = world->api->Handle(verb, body);
  if (!reply.is_object() || status < 100 || status > 599) __builtin_trap();
  (void)base::WriteJSON(reply);
  (void)world->calls.take();
  std::lock_guard lock(world->updates.mu);
  world->updates.installed.clear();
  return 0;
}
