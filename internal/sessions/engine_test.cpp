#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/wholefile.h"
#include "panes/fake_test.h"
#include "paths/paths.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "sessions/sessions.h"
#include "sessions/testdirs_test.h"

namespace halvorn::sessions {
namespace {

namespace fs = std::filesystem;
using panes::testing::FakePanes;

std::string slurp(const std::string& path) {
  auto t = base::ReadWholeFile(path);
  return t ? *t : "<missing>";
}

void spill(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetEngineFiles(); }
  FakePanes host;
};

TEST_F(EngineTest, HostIDIsKeptNormalisedOrReplaced) {
  struct Case {
    std::string file;  // "" for no file
    std::string want;  // "" for a fresh id that the file then holds
  } cases[] = {
      {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0\n", "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"},
      {"not an id", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    testing::ResetEngineFiles();
    if (!c.file.empty()) spill(paths::HostIDFile(), c.file);
    Engine e(host.Connector());
    if (c.want.empty()) {
      EXPECT_EQ(ParseUUID(e.HostID), e.HostID);
      EXPECT_EQ(slurp(paths::HostIDFile()), e.HostID);
      EXPECT_EQ(modeOf(paths::HostIDFile()), 0600u);
      Engine again(host.Connector());
      EXPECT_EQ(again.HostID, e.HostID);
    } else {
      EXPECT_EQ(e.HostID, c.want);
      EXPECT_EQ(slurp(paths::HostIDFile()), c.file) << "a valid file is left as it is";
    }
  }
}

TEST_F(EngineTest, StoreSavesOnChangeOnlyWithItsMode) {
  Engine e(host.Connector());
  Session s;
  s.ID = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
  s.Tool = "claude";
  s.CreatedAt = Now();
  e.Put(s);
  const std::string file = paths::SessionsFile();
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_EQ(slurp(file), EncodeSessions({s}));

  // A change that leaves the JSON form as it is writes nothing.
  spill(file, "sentinel");
  PartsOf(e).store.Update(s.ID, [](Session& r) { r.Tool = "claude"; });
  EXPECT_EQ(slurp(file), "sentinel");
  // update compares ids exactly; Session normalises them.
  PartsOf(e).store.Update("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
                          [](Session& r) { r.Title = "lower"; });
  EXPECT_EQ(slurp(file), "sentinel");
  ASSERT_TRUE(e.Session(" 0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0 "));
  EXPECT_EQ(e.Session(s.ID)->Title, "");
  PartsOf(e).store.Update(s.ID, [](Session& r) { r.Title = "renamed"; });
  EXPECT_EQ(e.Session(s.ID)->Title, "renamed");
  EXPECT_NE(slurp(file).find("\"title\": \"renamed\""), std::string::npos);

  // Copies are deep: editing one changes nothing stored.
  auto copy = e.Session(s.ID);
  copy->ReviewComments.push_back({});
  EXPECT_TRUE(e.Session(s.ID)->ReviewComments.empty());
}

TEST_F(EngineTest, SaveFailureKeepsTheRecordsAndIsLoggedOnce) {
  Engine e(host.Connector());
  // Even root cannot write a file where a folder stands.
  fs::create_directory(paths::SessionsFile() + ".tmp");
  for (std::string id :
       {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F1", "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F2"}) {
    Session s;
    s.ID = id;
    s.Tool = "claude";
    s.CreatedAt = Now();
    e.Put(s);
  }
  fs::remove(paths::SessionsFile() + ".tmp");
  EXPECT_TRUE(e.Session("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F2")) << "the record stays in memory";
  EXPECT_FALSE(fs::exists(paths::SessionsFile()));
  std::string log = slurp(paths::LogFile());
  const std::string line = "sessions: couldn't save sessions.json: ";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once: " << log;
}

TEST_F(EngineTest, PutReplacesInPlaceOrAppends) {
  Engine e(host.Connector());
  for (std::string id : {"A", "B", "C"}) {
    Session s;
    s.ID = id;
    e.Put(s);
  }
  Session b;
  b.ID = "B";
  b.Title = "new";
  e.Put(b);
  auto list = DecodeSessions(slurp(paths::SessionsFile()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].ID, "B");
  EXPECT_EQ((*list)[1].Title, "new");

  Engine reloaded(host.Connector());
  EXPECT_EQ(reloaded.Snapshot().Sessions, *list);
}

TEST_F(EngineTest, UndecodableStoreIsKeptAsideAndTheEngineStartsEmpty) {
  const std::string bad = R"([{"id":"A","createdAt":"not a date"}])";
  spill(paths::SessionsFile(), bad);
  Engine e(host.Connector());
  EXPECT_TRUE(e.Snapshot().Sessions.empty());
  EXPECT_FALSE(fs::exists(paths::SessionsFile()));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(paths::DataDir())) {
    if (entry.path().filename().string().starts_with("sessions.json.bad-")) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), bad);
  std::string log = slurp(paths::LogFile());
  EXPECT_NE(log.find("sessions: couldn't read sessions.json: bad date \"not a date\" — kept as " +
                     kept[0]),
            std::string::npos)
      << log;
}

TEST_F(EngineTest, WithPanesDropsOnlyABrokenConnection) {
  struct Case {
    base::Error err;
    bool reconnects;
  } cases[] = {
      {base::Error("pane host: read: EOF"), true},
      {base::Error("pane host: write: Broken pipe"), true},
      {base::Error("pane host: read: Connection reset by peer"), true},
      {base::Error("An existing connection was forcibly closed"), true},
      {panes::NoWindow(3), false},
      {panes::ErrExited, false},
      {panes::NoBuffer("closed"), false},
      {base::Error("unknown op"), false},
  };
  for (const auto& c : cases) {
    FakePanes h;
    Engine e(h.Connector());
    base::Status st = PartsOf(e).panes.With([&](panes::Client&) { return base::Fail(c.err); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.err.Message());
    (void)PartsOf(e).panes.With([](panes::Client&) -> base::Status { return {}; });
    EXPECT_EQ(h.connects, c.reconnects ? 2 : 1) << c.err.Message();
    EXPECT_EQ(h.closes, c.reconnects ? 1 : 0) << c.err.Message();
  }
}

TEST_F(EngineTest, ConnectFailureIsPassedOnAndNothingCached) {
  host.down = true;
  Engine e(host.Connector());
  bool called = false;
  base::Status st = PartsOf(e).panes.SetOption(0, "@x", "y");
  EXPECT_FALSE(st);
  st = PartsOf(e).panes.With([&](panes::Client&) -> base::Status {
    called = true;
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "pane host: dial unix panes.sock: connect: connection refused");
  EXPECT_FALSE(called);
  host.down = false;
  EXPECT_TRUE(PartsOf(e).panes.Client());
  EXPECT_EQ(host.connects, 3);
}

}  // namespace
}  // namespace halvorn::sessions
