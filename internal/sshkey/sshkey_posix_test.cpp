#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "base/tempdir_test.h"
#include "sshkey/sshkey.h"

namespace halvorn::sshkey {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// OpenSSH is the outside judge of both the public line and the private key text.
TEST(Ed25519OpenSSH, KeygenReadsTheFingerprintAndThePrivateKey) {
  base::TempDir dir("halvorn-sshkey");
  for (int i = 0; i < 3; ++i) {
    auto key = Ed25519::Generate();
    ASSERT_TRUE(key);
    std::string pub = dir.Path() + "/key.pub";
    std::ofstream(pub) << key->PublicLine("tandrel-kelm-remote");
    EXPECT_EQ(run("ssh-keygen -lf " + pub),
              "256 " + key->FingerprintText() + " tandrel-kelm-remote (ED25519)");

    std::string priv = dir.Path() + "/key";
    std::ofstream(priv) << key->PrivateKeyText("a comment");
    ::chmod(priv.c_str(), 0600);
    EXPECT_EQ(run("ssh-keygen -y -f " + priv + " 2>&1"), key->PublicLine("a comment"));
  }
}

}  // namespace
}  // namespace halvorn::sshkey
