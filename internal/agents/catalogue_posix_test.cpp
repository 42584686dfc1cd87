// The Linux installers: vendor scripts run by bash, npm packages into the first extra folder.
#include <gtest/gtest.h>

#include "agents/catalogue.h"
#include "agents/catalogue_facts_test.h"

namespace halvorn::agents {

const std::string_view kClaudeInstall =
    "npm install -g --prefix ~/.local @anthropic-ai/claude-code";

namespace {

TEST(Catalogue, InstallersAreHTTPSConstantsOrPackageInstallsIntoTheFirstExtraFolder) {
  for (const Installer& in : Installers()) {
    if (in.ScriptURL.empty()) {
      EXPECT_TRUE(in.Command.starts_with("npm install -g --prefix ~/.local ")) << in.ID;
    } else {
      EXPECT_TRUE(in.ScriptURL.starts_with("https://")) << in.ID;
      EXPECT_NE(in.Command.find(in.ScriptURL), std::string_view::npos) << in.ID;
    }
  }
  EXPECT_EQ(installerFor("nope"), nullptr);
}

}  // namespace
}  // namespace halvorn::agents
