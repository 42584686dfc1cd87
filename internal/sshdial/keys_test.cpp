#include <gtest/gtest.h>

#include <fstream>

#include "base/wholefile.h"
#include "paths/paths.h"
#include "paths/testhome_test.h"
#include "sshdial/sshdial.h"

namespace halvorn::sshdial {
namespace {

const bool registered = paths::testing::RegisterTestHome("sshdial-test");

PublicKey keyOf(char fill) {
  auto k = sshkey::Ed25519::FromSeed(std::string(32, fill));
  return PublicOf(*k);
}

std::string read(const std::string& path) {
  auto b = base::ReadWholeFile(path);
  return b ? *b : "<missing>";
}

void write(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(KnownHosts, PinReplacesOnlyItsTokenAndMovesItToTheEnd) {
  KnownHosts kh{paths::testing::TempDir() + "/known_hosts"};
  PublicKey a = keyOf('a'), b = keyOf('b'), c = keyOf('c');
  ASSERT_TRUE(kh.Pin("tandrel-peer-1", a));
  ASSERT_TRUE(kh.Pin("tandrel-peer-2", b));
  EXPECT_EQ(read(kh.Path),
            "tandrel-peer-1 " + PublicLine(a, "") + "\ntandrel-peer-2 " + PublicLine(b, "") + "\n");
  ASSERT_TRUE(kh.Pin("tandrel-peer-1", c));
  EXPECT_EQ(kh.lines(), (std::vector<std::string>{"tandrel-peer-2 " + PublicLine(b, ""),
                                                  "tandrel-peer-1 " + PublicLine(c, "")}));
  EXPECT_EQ(kh.Pinned("tandrel-peer-1"), c);
  EXPECT_EQ(kh.Pinned("tandrel-peer-2"), b);
  EXPECT_FALSE(kh.Pinned("tandrel-peer-3"));
  EXPECT_FALSE(kh.Pinned("tandrel-peer-"));
}

TEST(KnownHosts, ReadsLinesSplitAtCROrLFAndMatchesTheFirstTokenExactly) {
  KnownHosts kh{paths::testing::TempDir() + "/known_hosts"};
  PublicKey a = keyOf('a'), b = keyOf('b');
  write(kh.Path, "\r\n  peerA " + PublicLine(a, "") + "\r\rpeerAB " + PublicLine(b, "") +
                     "\npeerB garbage\npeerC " + PublicLine(a, "") + " trailing comment");
  EXPECT_EQ(kh.lines().size(), 4u);
  EXPECT_EQ(kh.PinnedLine("peerA"), "  peerA " + PublicLine(a, ""));
  EXPECT_EQ(kh.PinnedLine("peer"), "");
  // The line's first blank splits it, so the leading blanks leave no parsable key.
  EXPECT_FALSE(kh.Pinned("peerA"));
  EXPECT_EQ(kh.Pinned("peerAB"), b);
  EXPECT_FALSE(kh.Pinned("peerB")) << "a line that does not parse is no pin";
  EXPECT_EQ(kh.Pinned("peerC"), a);
  EXPECT_TRUE(KnownHosts{paths::testing::TempDir() + "/none"}.lines().empty());
}

TEST(KnownHosts, PinRefusesTokensThatWouldForgeALineAndWritesNothing) {
  KnownHosts kh{paths::testing::TempDir() + "/known_hosts"};
  for (std::string_view token :
       std::initializer_list<std::string_view>{"", "a b", "a\nforged ssh-ed25519 AAAA", "a\rb",
                                               "a\tb", std::string_view("a\0b", 3), "a\x7f"}) {
    EXPECT_FALSE(kh.Pin(token, keyOf('a'))) << token;
  }
  EXPECT_EQ(read(kh.Path), "<missing>");
}

TEST(KnownHosts, EmptyPathIsTheDataFolderFile) {
  KnownHosts kh;
  ASSERT_TRUE(kh.Pin("tandrel-peer-x", keyOf('d')));
  EXPECT_EQ(read(paths::KnownHosts()), "tandrel-peer-x " + PublicLine(keyOf('d'), "") + "\n");
}

TEST(PublicKeys, ParseLineFingerprintAndAlgorithms) {
  PublicKey a = keyOf('a');
  EXPECT_EQ(ParsePublicKey(PublicLine(a, "comment")), a);
  EXPECT_FALSE(ParsePublicKey("ssh-rsa " + PublicLine(a, "").substr(12))) << "type mismatch";
  EXPECT_FALSE(ParsePublicKey("ssh-ed25519 !!!"));
  EXPECT_FALSE(ParsePublicKey("ssh-ed25519"));
  EXPECT_FALSE(ParsePublicKey(" ssh-ed25519 AAAA"));
  EXPECT_EQ(Fingerprint(a), sshkey::Fingerprint(a.wire));
  EXPECT_EQ(algorithmsFor("ssh-rsa"),
            (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
  EXPECT_EQ(algorithmsFor("ssh-ed25519"), std::vector<std::string>{"ssh-ed25519"});
  EXPECT_EQ(PeerToken("ABC"), "tandrel-peer-ABC");
}

TEST(ClientKey, MadeOnceKeptAndReplacedWhenNotThirtyTwoBytes) {
  auto line = ClientPublicKeyLine();
  ASSERT_TRUE(line) << line.error().Message();
  EXPECT_TRUE(line->starts_with("ssh-ed25519 "));
  EXPECT_TRUE(line->ends_with(" tandrel-agent-host"));
  EXPECT_EQ(read(paths::ClientKey()).size(), 32u);
  EXPECT_EQ(*ClientPublicKeyLine(), *line) << "the same seed on the next call";
  write(paths::ClientKey(), std::string(33, 'x'));
  auto replaced = ClientPublicKeyLine();
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *line);
  EXPECT_EQ(read(paths::ClientKey()).size(), 32u);
  write(paths::ClientKey(), std::string(32, 's'));
  EXPECT_EQ(ClientKey()->PublicLine(""),
            sshkey::Ed25519::FromSeed(std::string(32, 's'))->PublicLine(""));
}

// The line follows the seed file itself, also when a seed of the same size is written over it
// in place between two calls.
TEST(ClientKey, PublicLineFollowsEachSeedWrittenInPlace) {
  ASSERT_TRUE(ClientPublicKeyLine());
  for (char fill : {'p', 'q', 'p'}) {
    const std::string seed(32, fill);
    write(paths::ClientKey(), seed);
    EXPECT_EQ(*ClientPublicKeyLine(),
              sshkey::Ed25519::FromSeed(seed)->PublicLine("tandrel-agent-host"))
        << fill;
  }
}

}  // namespace
}  // namespace halvorn::sshdial
