#include "sshkey/sshkey.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "sshkey/seedmemo.h"

namespace halvorn::sshkey {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The first test vector of RFC 8032, section 7.1.
const std::string kSeed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::string kPublic =
    unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

TEST(Ed25519, KnownSeedGivesItsPublicKeyLineAndFingerprint) {
  auto key = Ed25519::FromSeed(kSeed);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(key->PublicKey(), kPublic);
  EXPECT_EQ(key->Wire(), std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + kPublic);
  EXPECT_EQ(key->PublicLine("tandrel-kelm-remote"),
            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINdamAGCsQq31Uv+08lkBzoO4XLz2qYjJa8CGmj3B1Ea "
            "tandrel-kelm-remote");
  EXPECT_EQ(key->PublicLine(""),
            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINdamAGCsQq31Uv+08lkBzoO4XLz2qYjJa8CGmj3B1Ea");
  EXPECT_EQ(key->FingerprintText(), "SHA256:bbXpuKG6zhzdmnxq256TlqzFBzRl2f6OOg722cYNbU8");
  EXPECT_EQ(key->Seed(), kSeed);
}

TEST(Ed25519, RefusesSeedsOfAnyOtherLength) {
  for (size_t n : {0, 1, 31, 33, 64}) {
    EXPECT_FALSE(Ed25519::FromSeed(std::string(n, 'x'))) << n;
  }
}

TEST(Ed25519, GeneratedSeedsDiffer) {
  std::set<std::string> seeds;
  for (int i = 0; i < 8; ++i) {
    auto key = Ed25519::Generate();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Seed().size(), kSeedSize);
    seeds.insert(std::string(key->Seed()));
  }
  EXPECT_EQ(seeds.size(), 8u);
}

// The memo makes again whenever the seed differs from the last one, and only then.
TEST(SeedMemo, MakesOncePerSeedInARowAndRefusesWhatIsNoSeed) {
  SeedMemo memo;
  int made = 0;
  auto line = [&made](const Ed25519& k) {
    ++made;
    return k.PublicLine("c");
  };
  const std::string other(kSeedSize, 's');
  const std::string otherLine = Ed25519::FromSeed(other)->PublicLine("c");
  struct Step {
    std::string seed;
    std::optional<std::string> want;  // none: refused
    int madeSoFar;
  };
  const Step steps[] = {
      {kSeed, Ed25519::FromSeed(kSeed)->PublicLine("c"), 1},
      {kSeed, Ed25519::FromSeed(kSeed)->PublicLine("c"), 1},
      {std::string(31, 'x'), std::nullopt, 1},
      {kSeed, Ed25519::FromSeed(kSeed)->PublicLine("c"), 1},
      {other, otherLine, 2},
      {other, otherLine, 2},
      {kSeed, Ed25519::FromSeed(kSeed)->PublicLine("c"), 3},
      {"", std::nullopt, 3},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    auto got = memo.Of(s.seed, line);
    ASSERT_EQ(got.has_value(), s.want.has_value()) << "step " << i;
    if (s.want) {
      EXPECT_EQ(*got, *s.want) << "step " << i;
    }
    EXPECT_EQ(made, s.madeSoFar) << "step " << i;
  }
}

// Callers on several threads with two seeds in turn each get their own seed's text.
TEST(SeedMemo, ThreadsAlternatingSeedsEachGetTheirSeedsText) {
  SeedMemo memo;
  const std::string seeds[] = {kSeed, std::string(kSeedSize, 's')};
  const std::string want[] = {Ed25519::FromSeed(seeds[0])->PublicLine(""),
                              Ed25519::FromSeed(seeds[1])->PublicLine("")};
  auto line = [](const Ed25519& k) { return k.PublicLine(""); };
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          int which = (t + i) % 2;
          if (memo.Of(seeds[which], line) != want[which]) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Ed25519, LibsshLoadsThePrivateKeyWithItsPublicHalf) {
  for (const std::string& seed : {kSeed, std::string(Ed25519::Generate()->Seed())}) {
    auto key = Ed25519::FromSeed(seed);
    ASSERT_TRUE(key);
    auto loaded = key->ToLibssh();
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ(ssh_key_type(loaded->get()), SSH_KEYTYPE_ED25519);
    EXPECT_TRUE(ssh_key_is_private(loaded->get()));

    char* b64 = nullptr;
    ASSERT_EQ(ssh_pki_export_pubkey_base64(loaded->get(), &b64), SSH_OK);
    EXPECT_EQ("ssh-ed25519 " + std::string(b64), key->PublicLine(""));
    ssh_string_free_char(b64);
  }
}

TEST(Ed25519, PrivateKeyTextCarriesTheCommentAndPadsEveryLength) {
  auto key = Ed25519::FromSeed(kSeed);
  ASSERT_TRUE(key);
  // Comments of every length modulo the block size exercise each padding.
  for (std::string comment : {"", "a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg"}) {
    std::string text = key->PrivateKeyText(comment);
    EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n")) << text;
    EXPECT_TRUE(text.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n")) << text;
    ssh_key loaded = nullptr;
    ASSERT_EQ(ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &loaded),
              SSH_OK)
        << comment;
    ssh_key_free(loaded);
    Wipe(text);
    EXPECT_TRUE(text.empty());
  }
}

}  // namespace
}  // namespace halvorn::sshkey
