#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "base/commandout_test.h"
#include "base/tempdir_test.h"
#include "sshkey/sshkey.h"

namespace halvorn::sshkey {
namespace {

using base::CommandOutput;

// OpenSSH is the outside judge of both the public line and the private key text.
TEST(Ed25519OpenSSH, KeygenReadsTheFingerprintAndThePrivateKey) {
  base::TempDir dir("halvorn-sshkey");
  for (int i = 0; i < 3; ++i) {
    auto key = Ed25519::Generate();
    ASSERT_TRUE(key);
    std::string pub = dir.Path() + "/key.pub";
    std::ofstream(pub) << key->PublicLine("tandrel-kelm-remote");
    EXPECT_EQ(CommandOutput("ssh-keygen -lf " + pub),
              "256 " + key->FingerprintText() + " tandrel-kelm-remote (ED25519)");

    std::string priv = dir.Path() + "/key";
    std::ofstream(priv) << key->PrivateKeyText("a comment");
    ::chmod(priv.c_str(), 0600);
    EXPECT_EQ(CommandOutput("ssh-keygen -y -f " + priv + " 2>&1"), key->PublicLine("a comment"));
  }
}

}  // namespace
}  // namespace halvorn::sshkey
