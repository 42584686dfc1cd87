// The Windows installers: vendor PowerShell scripts fetched over HTTPS, npm packages globally.
#include <gtest/gtest.h>

#include "agents/catalogue.h"
#include "agents/catalogue_facts_test.h"

namespace halvorn::agents {

const std::string_view kClaudeInstall = "irm https://claude.ai/install.ps1 | iex";

namespace {

TEST(Catalogue, InstallersAreHTTPSPowerShellScriptsOrGlobalPackageInstalls) {
  for (const Installer& in : Installers()) {
    if (in.ScriptURL.empty()) {
      EXPECT_TRUE(in.Command.starts_with("npm install -g ")) << in.ID;
    } else {
      EXPECT_TRUE(in.ScriptURL.starts_with("https://")) << in.ID;
      EXPECT_TRUE(in.ScriptURL.ends_with(".ps1")) << in.ID;
      EXPECT_EQ(in.Command, "irm " + std::string(in.ScriptURL) + " | iex") << in.ID;
    }
  }
  EXPECT_EQ(installerFor("nope"), nullptr);
}

}  // namespace
}  // namespace halvorn::agents
