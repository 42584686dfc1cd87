#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/tempdir_test.h"
#include "paths/paths.h"
#include "settings/settings.h"
#include "updater/testserver_test.h"
#include "updater/updater.h"

namespace halvorn::updater {
namespace {

namespace fs = std::filesystem;

class FeedSettingTest : public ::testing::Test {
 protected:
  const base::TempDir folder_{"halvorn-feed-setting"};
  const fs::path dir_ = folder_.Path();
};

TEST_F(FeedSettingTest, AddressComesFromTheSettingWhenItHoldsAString) {
  struct Case {
    const char* file;  // settings.json, or null for none
    std::string want;
  } cases[] = {
      {nullptr, std::string(kBuiltInFeed)},
      {R"({})", std::string(kBuiltInFeed)},
      {R"({"updateFeed": "https://feed.test/latest.json"})", "https://feed.test/latest.json"},
      {R"({"updateFeed": ""})", ""},
      {R"({"updateFeed": null})", std::string(kBuiltInFeed)},
      {R"({"updateFeed": 5})", std::string(kBuiltInFeed)},
      {R"({"updateFeed": ["https://feed.test/"]})", std::string(kBuiltInFeed)},
  };
  int i = 0;
  for (const auto& c : cases) {
    fs::path file = dir_ / ("settings-" + std::to_string(i++) + ".json");
    if (c.file) std::ofstream(file) << c.file;
    settings::Store store(file.string());
    EXPECT_EQ(FeedAddress(store), c.want) << (c.file ? c.file : "no file");
  }
}

// Check reads the process's own settings in the data folder.
TEST_F(FeedSettingTest, CheckFollowsTheSettingAsItChanges) {
  ::setenv("TANDREL_HALVORN_DATA", (dir_ / "data").c_str(), 1);
  ASSERT_EQ(paths::DataDir(), (dir_ / "data").string()) << "data folder fixed before this test";
  ASSERT_TRUE(paths::Ensure());

  const auto& server = TestServer::Get();
  const std::string digest(64, 'b');
  server.Put(
      "setting-feed.json",
      R"({"version":"7.0","url":"https://example.test/s.exe","sha256":")" + digest + R"("})");
  ASSERT_TRUE(settings::Set("updateFeed", server.URL("/files/setting-feed.json")));
  auto got = Check(base::Context::Background(), "1.0.1", ServerOptions());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (MakeRelease("7.0", "https://example.test/s.exe", digest)));

  ASSERT_TRUE(settings::Set("updateFeed", ""));
  got = Check(base::Context::Background(), "1.0.1", ServerOptions());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, std::nullopt);

  ASSERT_TRUE(settings::Remove("updateFeed"));
  EXPECT_EQ(FeedAddress(settings::Default()), kBuiltInFeed);
}

}  // namespace
}  // namespace halvorn::updater
