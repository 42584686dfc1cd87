#include "sshserver/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/wholefile.h"
#include "paths/paths.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kP256 =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBEtpEWsqX/UY+LwyTjwwPCUioAmp0+2qSZv0XL5TK"
    "03UAU5cpy3aS4oTidubjvbJVakCnf3NbAyy+SK/9CnP5y4=";
constexpr std::string_view kP256Fingerprint = "SHA256:8gngwz4bWoPp4Zta1YWUG5zMQcP72Ml+VE5Y7oKl4Ko";
constexpr std::string_view kP384 =
    "ecdsa-sha2-nistp384 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAzODQAAAAIbmlzdHAzODQAAABhBLarINlHktZLGhaaOsrqTuGG2kmMneCWvf8eCUVrO"
    "fCofMRHJj4yLloX0aJ17rCkP80UhrVkmC3zf9lmd3C1FgvaHyWLxIwuRvCuDAiVQ0YS2GwNB/965mfbvt43iKXyjw==";
constexpr std::string_view kRSA =
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7s8xEEuP7CwmLG67beSTJZYCf57mvFdcH8lGNVYPKmAZ9Iq8qN0mdUSL1KRsl8"
    "fXq86fquu7yJcTJQ0XNU1KMnSefKxQHVXRvIqMekn7hkfqjeFclbclCku97zF0ckoAPkFNVgK9QyFcm6zcAjMZE6oipR/"
    "BJpmHWecHe0AZJBQ==";

// A key of a fixed seed, so fingerprints (and what a reference matches) stay the same.
std::string edLine(std::string_view comment = "", char seed = 'k') {
  auto key = sshkey::Ed25519::FromSeed(std::string(sshkey::kSeedSize, seed));
  return key->PublicLine(comment);
}

TEST(SplitSpaces, SplitsAtBlanksOnlyAndKeepsTheRest) {
  struct Case {
    std::string_view line;
    size_t n;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a b c", 3, {"a", "b", "c"}},
      {"  a   b   c d  ", 3, {"a", "b", "c d  "}},
      {"a\tb c", 3, {"a\tb", "c"}},
      {"a", 3, {"a"}},
      {"a ", 3, {"a"}},
      {"", 3, {}},
      {"   ", 3, {}},
      {"a b c", 1, {"a b c"}},
      {"a  b", 2, {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitSpaces(c.line, c.n), c.want) << "'" << c.line << "' n=" << c.n;
  }
}

TEST(KeyBlob, IsTypeAndDataWhateverTheComment) {
  struct Case {
    std::string_view line, want;
  };
  const Case cases[] = {
      {"ssh-ed25519 AAAA me@host", "ssh-ed25519 AAAA"},
      {"ssh-ed25519   AAAA   other comment ", "ssh-ed25519 AAAA"},
      {"ssh-ed25519 AAAA", "ssh-ed25519 AAAA"},
      {"ssh-ed25519", "ssh-ed25519"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keyBlob(c.line), c.want) << c.line;
}

TEST(ParseKeyLine, AcceptsTheAllowedTypesOnly) {
  std::string ed = edLine("a comment with  blanks");
  std::string edData = splitSpaces(ed, 3)[1];
  std::string p256Data = splitSpaces(kP256, 3)[1];
  struct Case {
    std::string line;
    bool ok;
  };
  const Case cases[] = {
      {ed, true},
      {"  " + ed + " \t", true},
      {std::string(kP256), true},
      {std::string(kP256) + " p256", true},
      {std::string(kP384), true},
      {std::string(kRSA), false},
      // The declared type must be the one inside the data.
      {"ecdsa-sha2-nistp256 " + edData, false},
      {"ssh-ed25519 " + p256Data, false},
      {"ssh-ed25519", false},
      {"ssh-ed25519 not-base64!", false},
      {"ssh-ed25519 " + edData.substr(0, edData.size() - 1), false},  // padding cut
      {"ssh-ed25519 " + edData + "AAAA", false},                      // trailing bytes
      {"no-pty " + ed, false},                                        // options
      {"", false},
      // A control character anywhere would let one entry carry a second, unchecked one.
      {ed + "\n" + std::string(kP256), false},
      {ed + " x\ry", false},
      {ed + " x" + std::string(1, '\0') + "y", false},
      {ed + " x\ty", false},
      {ed + " x\x1b[2Jy", false},
      {ed + " x\x7fy", false},
      {ed + " x\xc2\x85y", false},
      {ed + " caf\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    auto key = parseKeyLine(c.line);
    EXPECT_EQ(key.has_value(), c.ok) << c.line;
    if (!c.ok && !key) {
      EXPECT_TRUE(key.error().Is(ErrInvalidPublicKey));
    }
  }
  EXPECT_EQ(ErrInvalidPublicKey.Message(),
            "Not a valid public key: couldn't parse it (supported: ed25519, ecdsa)");
}

TEST(Entries, SkipCommentsAndShortLinesAndFingerprintTheRest) {
  std::string text =
      "# a comment\r\n\n  ssh-ed25519   AAAA  two words \r"
      "lonely\n" +
      std::string(kP256) + " p256\nssh-ed25519 !!!\n";
  auto entries = parseEntries(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Line, "ssh-ed25519   AAAA  two words");
  EXPECT_EQ(entries[0].Type, "ssh-ed25519");
  EXPECT_EQ(entries[0].Comment, "two words");
  EXPECT_EQ(entries[1].Fingerprint, kP256Fingerprint);
  EXPECT_EQ(entries[1].Comment, "p256");
  EXPECT_EQ(entries[2].Fingerprint, "?");
  // Only the entries that parse reach the key set.
  EXPECT_EQ(keySetOf(entries).authorized.size(), 1u);
}

TEST(Entries, MachineOnlyKeysMapToTheirMachineID) {
  std::string machine = edLine("tandrel-account:machine:0F1E-host", 'm');
  std::string account = edLine("tandrel-account:device", 'd');
  auto set = keySetOf(parseEntries(machine + "\n" + account + "\n"));
  EXPECT_EQ(set.authorized.size(), 2u);
  ASSERT_EQ(set.machineOnly.size(), 1u);
  EXPECT_EQ(set.machineOnly.begin()->second, "0F1E-host");
  EXPECT_EQ(set.machineOnly.begin()->first, parseKeyLine(machine)->wire);
}

// The key operations on the test's own data folder, each test starting without key files.
class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(paths::RemoteDir()); }

  static std::string file() {
    auto text = base::ReadWholeFile(paths::AuthorizedKeys());
    return text ? *text : "<missing>";
  }
  static void write(const std::string& text) {
    ASSERT_TRUE(paths::MakeDirs(paths::RemoteDir()));
    std::ofstream(paths::AuthorizedKeys(), std::ios::binary) << text;
  }
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto& e : parseEntries(file())) out.push_back(e.Line);
    return out;
  }
};

TEST_F(KeyStore, AddReplacesTheSameKeyAndKeepsComments) {
  std::string a = edLine("first", 'a');
  std::string b = edLine("second", 'b');
  write("# keep me\n" + a + "\n" + b + "\n");
  std::string aAgain = keyBlob(a) + " renamed";
  ASSERT_TRUE(AddAuthorizedKey("  " + aAgain + "\n"));
  EXPECT_EQ(file(), "# keep me\n" + b + "\n" + aAgain + "\n");
}

TEST_F(KeyStore, AddRefusesBadLinesBeforeTouchingAnything) {
  for (const std::string& line :
       {std::string(kRSA), edLine("x\nssh-ed25519 AAAA"), std::string("garbage")}) {
    auto st = AddAuthorizedKey(line);
    ASSERT_FALSE(st) << line;
    EXPECT_TRUE(st.error().Is(ErrInvalidPublicKey));
  }
  EXPECT_FALSE(std::filesystem::exists(paths::RemoteDir()));
}

TEST_F(KeyStore, AddMakesTheLayout) {
  std::string a = edLine();
  ASSERT_TRUE(AddAuthorizedKey(a));
  EXPECT_EQ(file(), a + "\n");
}

TEST_F(KeyStore, RemoveByPositionFingerprintOrAUniquePart) {
  std::string a = edLine("a", 'a'), b = edLine("b", 'b'), c = std::string(kP256) + " c";
  std::string all = "# comment\n" + a + "\n" + b + "\n" + c + "\n";
  std::string fpB = parseEntries(b)[0].Fingerprint;
  struct Case {
    std::string ref;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"2", {a, c}},
      {" 1\t", {b, c}},
      {"+3", {a, b}},
      {fpB, {a, c}},
      {std::string(kP256Fingerprint).substr(7, 12), {a, b}},
      // Past the entries: matched against fingerprints, where only the P-256 one holds an 8.
      {"8", {a, b}},
      {"", {a, b, c}},
  };
  for (const auto& cs : cases) {
    write(all);
    ASSERT_TRUE(RemoveAuthorizedKey(cs.ref)) << cs.ref;
    EXPECT_EQ(lines(), cs.want) << cs.ref;
    // Every rewrite drops the comment lines.
    EXPECT_EQ(file().find('#'), std::string::npos) << cs.ref;
  }
}

TEST_F(KeyStore, RemoveRefusesAReferenceMatchingSeveralKeys) {
  std::string a = edLine("a", 'a'), b = edLine("b", 'b'), c = std::string(kP256) + " c";
  std::string all = "# comment\n" + a + "\n" + b + "\n" + c + "\n";
  // "0" and "4" are no positions here (0, and past the three entries): both are text, and
  // each occurs in two of the fingerprints.
  struct Case {
    std::string ref, want;
  };
  const Case cases[] = {
      {"SHA256:", "SHA256: matches 3 keys"},
      {"0", "0 matches 2 keys"},
      {"4", "4 matches 2 keys"},
  };
  for (const auto& cs : cases) {
    write(all);
    auto st = RemoveAuthorizedKey(cs.ref);
    ASSERT_FALSE(st) << cs.ref;
    EXPECT_EQ(st.error().Message(), cs.want);
    EXPECT_EQ(file(), all);
  }
}

TEST_F(KeyStore, RemoveWithoutAFileIsNoError) { EXPECT_TRUE(RemoveAuthorizedKey("1")); }

TEST_F(KeyStore, SetManagedKeysReplacesOnlyTheManagedEntries) {
  std::string own = edLine("mine", 'o');
  std::string m1 = edLine("tandrel-account:one", '1');
  std::string m2 = edLine("tandrel-account:two", '2');
  write("# comment\n" + own + "\n" + m1 + "\n");

  // The same managed set leaves the file as it is, comment line included.
  EXPECT_TRUE(SetManagedKeys("tandrel-account:", {m1}));
  EXPECT_EQ(file(), "# comment\n" + own + "\n" + m1 + "\n");

  // Invalid lines and a key already present under another comment are skipped.
  EXPECT_TRUE(SetManagedKeys(
      "tandrel-account:",
      {m2, "garbage", keyBlob(own) + " tandrel-account:dup", std::string(kRSA), m2}));
  EXPECT_THAT(lines(), ElementsAre(own, m2));

  EXPECT_TRUE(SetManagedKeys("tandrel-account:", {}));
  EXPECT_THAT(lines(), ElementsAre(own));
}

TEST_F(KeyStore, SetManagedKeysReportsAFileItCouldNotWrite) {
  // "remote" is a file, so no authorized_keys can be made inside it.
  std::ofstream(paths::RemoteDir()) << "not a folder";
  EXPECT_FALSE(SetManagedKeys("tandrel-account:", {edLine("tandrel-account:one", '1')}));
  std::filesystem::remove(paths::RemoteDir());
}

TEST_F(KeyStore, LoadKeySetReadsMachineOnlyKeys) {
  std::string machine = edLine("tandrel-account:machine:ABC-123", 'm');
  write(edLine("plain", 'p') + "\n" + machine + "\nssh-ed25519 broken\n");
  KeySet set = loadKeySet();
  EXPECT_EQ(set.authorized.size(), 2u);
  ASSERT_EQ(set.machineOnly.size(), 1u);
  EXPECT_EQ(set.machineOnly.begin()->second, "ABC-123");
}

TEST_F(KeyStore, HostKeyIsKeptAndAWrongSizedSeedReplaced) {
  EXPECT_EQ(HostKeyFingerprint(), "");
  auto first = loadOrCreateHostKey();
  ASSERT_TRUE(first);
  std::string line = HostKeyFingerprint();
  EXPECT_EQ(line, "256 " + first->FingerprintText() + " tandrel-kelm-remote (ED25519)");
  EXPECT_EQ(*base::ReadWholeFile(paths::HostKey()), first->Seed());
  EXPECT_EQ(*base::ReadWholeFile(paths::HostKeyPub()), first->PublicLine("tandrel-kelm-remote"));
  EXPECT_EQ(file(), "");

  auto again = loadOrCreateHostKey();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Seed(), first->Seed());

  for (size_t size : {31u, 33u}) {
    std::string before = HostKeyFingerprint();
    std::ofstream(paths::HostKey(), std::ios::binary | std::ios::trunc) << std::string(size, 'k');
    EXPECT_EQ(HostKeyFingerprint(), "") << size;
    auto replaced = loadOrCreateHostKey();
    ASSERT_TRUE(replaced);
    EXPECT_NE(HostKeyFingerprint(), before) << size;
    EXPECT_EQ(base::ReadWholeFile(paths::HostKey())->size(), 32u);
  }
}

// The line follows the seed file itself, also when a seed of the same size is written over it
// in place between two reads.
TEST_F(KeyStore, FingerprintFollowsEachSeedWrittenInPlace) {
  ASSERT_TRUE(loadOrCreateHostKey());
  for (char fill : {'a', 'b', 'a'}) {
    const std::string seed(32, fill);
    std::ofstream(paths::HostKey(), std::ios::binary | std::ios::trunc) << seed;
    EXPECT_EQ(HostKeyFingerprint(), "256 " + sshkey::Ed25519::FromSeed(seed)->FingerprintText() +
                                        " tandrel-kelm-remote (ED25519)")
        << fill;
  }
  std::filesystem::remove(paths::HostKey());
  EXPECT_EQ(HostKeyFingerprint(), "");
}

}  // namespace
}  // namespace halvorn::sshserver
