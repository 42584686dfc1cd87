// The verbs' tests: an API over an engine on an in-memory pane host, in the tests' private data
// folder, with the stand-ins of halvorn_fakes_test.h.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "daemon/halvorn_fakes_test.h"
#include "panes/fake_test.h"
#include "sessions/testdirs_test.h"

namespace halvorn::daemon::testing {

// functions record into `calls` and answer from the fields below.
class VerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions::testing::ResetEngineFiles();
    engine = std::make_shared<sessions::Engine>(host.Connector());
    remote = std::make_shared<Remote>();
    auto a = std::make_unique<FakeAccount>(calls);
    auto l = std::make_unique<FakeLink>(calls);
    account = a.get();
    link = l.get();
    remote->account = std::move(a);
    remote->linker = std::move(l);
    api = std::make_unique<HalvornAPI>(engine, remote, quit, funcs(), updates.funcs());
  }
  void TearDown() override {
    api.reset();
    engine->WaitBackground();
  }

  VerbFuncs funcs() { return fake.funcs(); }

  panes::testing::FakePanes host;
  std::shared_ptr<sessions::Engine> engine;
  std::shared_ptr<Remote> remote;
  FakeAccount* account = nullptr;
  FakeLink* link = nullptr;
  CallLog calls;
  FakeUpdater updates;
  base::Signal quit;
  FakeFuncs fake{calls};
  std::unique_ptr<HalvornAPI> api;
};

}  // namespace halvorn::daemon::testing
