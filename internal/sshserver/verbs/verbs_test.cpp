#include "sshserver/verbs/verbs.h"

#include <gtest/gtest.h>

namespace halvorn::sshserver {
namespace {

constexpr std::string_view kID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::string_view kUpper = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

TEST(ParseUUID, WantsTheExactShape) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {kID, std::string(kUpper)},
      {kUpper, std::string(kUpper)},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", std::nullopt},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00", std::nullopt},
      {"0f1e2d3c4-b5a-6978-8796-a5b4c3d2e1f0", std::nullopt},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", std::nullopt},
      {"0f1e2d3c_4b5a_6978_8796_a5b4c3d2e1f0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUUID(c.in), c.want) << c.in;
}

TEST(ParseMachineLink, WantsAnIDAndAPaddedUTF8Name) {
  std::string prefix(kMachineLinkPrefix);
  std::string id(kID);
  struct Case {
    std::string cmd;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {prefix + id + " bmFtZQ==", "name"},
      {prefix + "  " + id + "   bmFtZQ==  ", "name"},
      {prefix + id + " " + "Y2Fmw6k=", "caf\xc3\xa9"},
      {prefix + id + " bmFtZQ", std::nullopt},      // unpadded
      {prefix + id + " /w==", std::nullopt},        // 0xff is no UTF-8
      {prefix + id + " bmFt\nZQ==", std::nullopt},  // a line break inside
      {prefix + id + "\tbmFtZQ==", std::nullopt},   // a tab is no separator
      {prefix + id, std::nullopt},
      {prefix + id + " bmFtZQ== x", std::nullopt},
      {prefix + "not-a-uuid bmFtZQ==", std::nullopt},
      {"tandrel-fatclient/1 machine-link" + id + " bmFtZQ==", std::nullopt},
      {"Tandrel-fatclient/1 machine-link " + id + " bmFtZQ==", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseMachineLink(c.cmd);
    ASSERT_EQ(got.has_value(), c.name.has_value()) << c.cmd;
    if (got) {
      EXPECT_EQ(got->id, kUpper);
      EXPECT_EQ(got->name, *c.name);
    }
  }
}

TEST(ParseMachineDetach, TrimsWhiteSpaceAroundTheID) {
  std::string prefix(kMachineDetachPrefix);
  EXPECT_EQ(ParseMachineDetach(prefix + std::string(kID)), std::string(kUpper));
  EXPECT_EQ(ParseMachineDetach(prefix + " \t" + std::string(kID) + "\r\n"), std::string(kUpper));
  EXPECT_EQ(ParseMachineDetach(prefix + std::string(kID) + " x"), std::nullopt);
  EXPECT_EQ(ParseMachineDetach(std::string(kMachineDetachPrefix.substr(0, 34)) + std::string(kID)),
            std::nullopt);
}

TEST(ParseForward, WantsAHostAndAPortInRange) {
  std::string p(kForwardPrefix);
  struct Case {
    std::string cmd;
    bool ok;
    int port;
  };
  const Case cases[] = {
      {p + "10.0.0.2 22", true, 22},   {p + "h +22", true, 22},
      {p + " h  65535 ", true, 65535}, {p + "h 0", false, 0},
      {p + "h 70000", false, 0},       {p + "h -1", false, 0},
      {p + "h 2x", false, 0},          {p + "h", false, 0},
      {p + "h 22 x", false, 0},        {"tandrel-fatclient/1 forward h 22", true, 22},
  };
  for (const auto& c : cases) {
    auto got = ParseForward(c.cmd);
    ASSERT_EQ(got.has_value(), c.ok) << c.cmd;
    if (got) {
      EXPECT_EQ(got->port, c.port);
    }
  }
  EXPECT_EQ(ParseForward(p + "example.org 80")->host, "example.org");
}

TEST(ParseSpecs, TrimBlanksAndTabsAndWantSomething) {
  EXPECT_EQ(ParseForwardUDP(std::string(kForwardUDPPrefix) + " \t10.0.0.2:53\t "), "10.0.0.2:53");
  EXPECT_EQ(ParseForwardUDP(std::string(kForwardUDPPrefix) + " \t "), std::nullopt);
  EXPECT_EQ(ParseForwardUDP("tandrel-fatclient/1 forward-udp"), std::nullopt);
  EXPECT_EQ(ParseBrowserMCP(std::string(kBrowserMCPPrefix) + "a b"), "a b");
  EXPECT_EQ(ParseBrowserMCP(std::string(kBrowserMCPPrefix)), std::nullopt);
  // forward-udp is not a forward with host "-udp".
  EXPECT_EQ(ParseForward(std::string(kForwardUDPPrefix) + "h 22"), std::nullopt);
}

TEST(VerbBuilders, BuildWhatTheParsersRead) {
  std::string link = MachineLinkVerb(kUpper, "Büro PC");
  EXPECT_EQ(link, "tandrel-fatclient/1 machine-link " + std::string(kUpper) + " QsO8cm8gUEM=");
  auto parsed = ParseMachineLink(link);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "Büro PC");
  EXPECT_EQ(MachineDetachVerb(kUpper), "tandrel-fatclient/1 machine-detach " + std::string(kUpper));
  EXPECT_EQ(ParseMachineDetach(MachineDetachVerb(kID)), std::string(kUpper));
}

TEST(MachineVerbs, CommandsAndDeviceIDsAsTheClientSendsThem) {
  EXPECT_EQ(MachineLinkVerb("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "Büro-PC"),
            "tandrel-fatclient/1 machine-link 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 QsO8cm8tUEM=");
  EXPECT_EQ(MachineLinkVerb("H", ""), "tandrel-fatclient/1 machine-link H ");
  EXPECT_EQ(MachineDetachVerb("H1"), "tandrel-fatclient/1 machine-detach H1");
  EXPECT_EQ(ParseUUID("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
            "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  for (std::string_view bad :
       {"", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00",
        "0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0-", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\n", "0f1e2d3c 4b5a-6978-8796-a5b4c3d2e1f0"}) {
    EXPECT_FALSE(ParseUUID(bad)) << bad;
  }
}

}  // namespace
}  // namespace halvorn::sshserver
