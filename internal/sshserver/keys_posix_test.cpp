#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/commandout_test.h"
#include "base/tempdir_test.h"
#include "base/wholefile.h"
#include "paths/paths.h"
#include "sshserver/keys.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {
namespace {

using base::CommandOutput;

// OpenSSH judges the host key's public line and the fingerprint line shown for it.
TEST(HostKeyOpenSSH, KeygenSeesTheFingerprintLine) {
  std::filesystem::remove_all(paths::RemoteDir());
  ASSERT_TRUE(loadOrCreateHostKey());
  EXPECT_EQ(CommandOutput("ssh-keygen -lf " + paths::HostKeyPub()), HostKeyFingerprint());
  auto mode = std::filesystem::status(paths::HostKey()).permissions();
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Lines as ssh-keygen writes them parse with the fingerprint it prints; RSA does not.
TEST(ParseKeyLineOpenSSH, ReadsKeygenKeys) {
  base::TempDir dir("halvorn-sshserver-keygen");
  struct Case {
    std::string args;
    bool ok;
  };
  const Case cases[] = {{"-t ed25519", true},
                        {"-t ecdsa -b 256", true},
                        {"-t ecdsa -b 384", true},
                        {"-t ecdsa -b 521", true},
                        {"-t rsa -b 2048", false}};
  int i = 0;
  for (const auto& c : cases) {
    std::string key = dir.Path() + "/k" + std::to_string(i++);
    CommandOutput("ssh-keygen -q -N '' -C 'who@where' " + c.args + " -f " + key);
    std::string line = *base::ReadWholeFile(key + ".pub");
    EXPECT_EQ(parseKeyLine(line).has_value(), c.ok) << c.args;
    auto entries = parseEntries(line);
    ASSERT_EQ(entries.size(), 1u);
    std::string printed = CommandOutput("ssh-keygen -lf " + key + ".pub");
    EXPECT_NE(printed.find(" " + entries[0].Fingerprint + " who@where "), std::string::npos)
        << printed;
  }
}

// A remote folder that is a symbolic link is refused, and nothing is written through it.
TEST(KeyStorePosix, RefusesALinkedRemoteFolder) {
  base::TempDir elsewhere("halvorn-sshserver-elsewhere");
  std::filesystem::remove_all(paths::RemoteDir());
  std::filesystem::create_directory_symlink(elsewhere.Path(), paths::RemoteDir());
  EXPECT_FALSE(loadOrCreateHostKey());
  EXPECT_FALSE(AddAuthorizedKey(
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBbDs3uR9lG9vHl3F7tmIHHQy6zIqWOBjrftZ8Qu5JG0"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  std::filesystem::remove(paths::RemoteDir());
}

}  // namespace
}  // namespace halvorn::sshserver
