#include "updater/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/children_posix_test.h"
#include "base/context.h"
#include "base/eventually_test.h"
#include "updater/testserver_test.h"
#include "updater/updater.h"

namespace halvorn::updater {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string toUpper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

TEST(DownloadTest, VerifiedInstallerIsKeptInAPrivateFolder) {
  const auto& server = TestServer::Get();
  const std::string content = "installer bytes \x00\x01\xff" + std::string(300000, 'x');
  server.Put("setup-good.bin", content);
  std::string sum = Sha256Sum(content);

  for (const std::string& digest : {sum, toUpper(sum)}) {
    ScopedTempDir tmp;
    auto path =
        Download(base::Context::Background(),
                 MakeRelease("2.0", server.URL("/files/setup-good.bin"), digest), ServerOptions());
    ASSERT_TRUE(path) << path.error().Message();
    fs::path file(*path);
    EXPECT_EQ(file.filename(), "TandrelHalvorn-setup.exe");
    EXPECT_EQ(file.parent_path().parent_path(), tmp.Path());
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("tandrel-halvorn-update-"));
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(readFile(file), content);
  }
}

TEST(DownloadTest, FailuresLeaveNothingBehind) {
  const auto& server = TestServer::Get();
  const std::string content = "the real installer";
  server.Put("setup-real.bin", content);
  std::string sum = Sha256Sum(content);
  std::string zeros = Sha256Sum(std::string(100000, '\0'));
  std::string plain = "http" + server.URL("/files/setup-real.bin").substr(5);
  struct Case {
    const char* name;
    std::string path;
    std::string digest;
    std::uint64_t limit;
    std::string error;
  } cases[] = {
      {"digest differs", "/files/setup-real.bin", std::string(64, '0'), kDownloadLimit,
       "download: SHA-256 mismatch (" + sum + ")"},
      {"not found", "/status/404", sum, kDownloadLimit, "download: HTTP 404"},
      {"redirect to plain http", "/redirect/" + plain, sum, kDownloadLimit,
       "Get \"" + server.URL("/redirect/" + plain) +
           "\": Protocol \"http\" not supported or disabled in libcurl"},
      {"announced past the limit", "/declare/100001", zeros, 100000,
       "download: larger than 100000 bytes"},
      {"announced past 512 MiB", "/declare/536870913", zeros, kDownloadLimit,
       "download: larger than 536870912 bytes"},
      {"streamed past the limit", "/stream/100001", zeros, 100000,
       "download: larger than 100000 bytes"},
      {"body cut short", "/declare/1000", zeros, kDownloadLimit,
       "Get \"" + server.URL("/declare/1000") +
           "\": transfer closed with 984 bytes remaining to read"},
  };
  for (const auto& c : cases) {
    ScopedTempDir tmp;
    auto got =
        DownloadAtMost(base::Context::Background(),
                       MakeRelease("2.0", server.URL(c.path), c.digest), ServerOptions(), c.limit);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.error) << c.name;
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{}) << c.name;
  }
}

TEST(DownloadTest, ExactlyTheLimitIsAccepted) {
  const auto& server = TestServer::Get();
  ScopedTempDir tmp;
  auto got = DownloadAtMost(
      base::Context::Background(),
      MakeRelease("2.0", server.URL("/stream/100000"), Sha256Sum(std::string(100000, '\0'))),
      ServerOptions(), 100000);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(fs::file_size(*got), 100000u);
}

// Children of this process other than the test server.
std::vector<int> ownChildren() {
  auto kids = base::OwnChildren();
  std::erase(kids, TestServer::Get().Pid());
  return kids;
}

TEST(InstallTest, StartsTheVerifiedInstallerSilentlyAndDetached) {
  const auto& server = TestServer::Get();
  ScopedTempDir tmp;
  fs::path record = tmp.Path() / "record";
  const std::string installer =
      "#!/bin/sh\n"
      "{ echo \"$#\"; printf '%s\\n' \"$@\"; cut -d' ' -f6 /proc/$$/stat; } > " +
      record.string() + ".tmp\nmv " + record.string() + ".tmp " + record.string() + "\n";
  server.Put("setup.sh", installer);
  TestSigner signer;
  const std::string sum = Sha256Sum(installer);

  auto st = Install(
      base::Context::Background(),
      MakeRelease("2.0", server.URL("/files/setup.sh"), sum, signer.Sign(SignedText("2.0", sum))),
      "1.0.1", ServerOptions(signer.PublicKey()));
  ASSERT_TRUE(st) << st.error().Message();
  base::Eventually([&] { return fs::exists(record); }, 10s);
  std::istringstream lines(readFile(record));
  std::string count, arg;
  int sid = 0;
  lines >> count >> arg >> sid;
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, "/S");
  EXPECT_GT(sid, 0);
  EXPECT_NE(sid, ::getsid(0));
  EXPECT_EQ(ownChildren(), std::vector<int>{});
}

TEST(InstallTest, MismatchedInstallerIsNeverStarted) {
  const auto& server = TestServer::Get();
  ScopedTempDir tmp;
  fs::path record = tmp.Path() / "ran";
  const std::string installer = "#!/bin/sh\ntouch " + record.string() + "\n";
  server.Put("setup-tampered.sh", installer);
  auto st = Install(
      base::Context::Background(),
      MakeRelease("2.0", server.URL("/files/setup-tampered.sh"), Sha256Sum(installer + "x")),
      "1.0.1", ServerOptions());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "download: SHA-256 mismatch (" + Sha256Sum(installer) + ")");
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{});
}

TEST(InstallTest, UnsignedOrBadlySignedInstallerIsDeletedAndNeverStarted) {
  const auto& server = TestServer::Get();
  ScopedTempDir tmp;
  fs::path ran = tmp.Path() / "ran";
  const std::string installer = "#!/bin/sh\ntouch " + ran.string() + "\n";
  const std::string tampered = installer + "touch " + ran.string() + ".2\n";
  server.Put("setup-signed.sh", installer);
  server.Put("setup-altered.sh", tampered);
  TestSigner signer, stranger;
  const std::string sum = Sha256Sum(installer);
  const std::string good = signer.Sign(SignedText("2.0", sum));
  const std::string mismatch = "install: the installer's signature does not match the release key";
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    std::string signature;
    std::string releaseKey;  // empty: the built-in key
    std::string error;
  } cases[] = {
      {"signed with another key", "setup-signed.sh", installer,
       stranger.Sign(SignedText("2.0", sum)), signer.PublicKey(), mismatch},
      // An old installer, validly signed for its own version, offered as a newer one.
      {"signed for 1.0.0, offered as 2.0", "setup-signed.sh", installer,
       signer.Sign(SignedText("1.0.0", sum)), signer.PublicKey(), mismatch},
      {"signed over its bytes alone", "setup-signed.sh", installer, signer.Sign(installer),
       signer.PublicKey(), mismatch},
      {"checked against another key", "setup-signed.sh", installer, good, stranger.PublicKey(),
       mismatch},
      {"the built-in key by default", "setup-signed.sh", installer, good, "", mismatch},
      {"bytes changed after signing (digest of the changed bytes)", "setup-altered.sh", tampered,
       good, signer.PublicKey(), mismatch},
      {"no signature", "setup-signed.sh", installer, "", signer.PublicKey(),
       "install: the installer is not signed"},
      {"signature not Base64", "setup-signed.sh", installer, "not*base64!", signer.PublicKey(),
       "install: the installer's signature is not Base64"},
      {"signature cut short", "setup-signed.sh", installer, good.substr(0, 40), signer.PublicKey(),
       "install: the installer's signature is 30 bytes, not 64"},
      {"signature with padding missing", "setup-signed.sh", installer,
       good.substr(0, good.size() - 2), signer.PublicKey(),
       "install: the installer's signature is not Base64"},
  };
  for (const auto& c : cases) {
    auto st = Install(
        base::Context::Background(),
        MakeRelease("2.0", server.URL("/files/" + c.file), Sha256Sum(c.content), c.signature),
        "1.0.1", ServerOptions(c.releaseKey));
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Message(), c.error) << c.name;
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{}) << c.name;
  }
  // A started installer would have touched the file by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(ownChildren(), std::vector<int>{});
}

TEST(InstallTest, VersionsNotNewerThanTheRunningOneAreRefused) {
  const auto& server = TestServer::Get();
  ScopedTempDir tmp;
  fs::path ran = tmp.Path() / "ran";
  const std::string installer = "#!/bin/sh\ntouch " + ran.string() + "\n";
  server.Put("setup-old.sh", installer);
  const std::string sum = Sha256Sum(installer);
  TestSigner signer;
  struct Case {
    const char* version;
    const char* current;
  } cases[] = {
      {"1.0.1", "1.0.1"},   {"1.0.0", "1.0.1"}, {"v1.0.1+build7", "1.0.1"},
      {"1.0.1", "1.0.1.0"}, {"2.0", "dev"},
  };
  for (const auto& c : cases) {
    // Each is signed for the version it is offered as: only its age refuses it.
    auto st = Install(base::Context::Background(),
                      MakeRelease(c.version, server.URL("/files/setup-old.sh"), sum,
                                  signer.Sign(SignedText(c.version, sum))),
                      c.current, ServerOptions(signer.PublicKey()));
    ASSERT_FALSE(st) << c.version;
    EXPECT_EQ(
        st.error().Message(),
        fmt::format("install: version {} is not newer than the running {}", c.version, c.current));
    EXPECT_EQ(tmp.Entries(), std::vector<std::string>{}) << c.version;
  }
  // A started installer would have touched the file by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(ownChildren(), std::vector<int>{});
}

}  // namespace
}  // namespace halvorn::updater
