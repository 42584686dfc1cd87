#include "updater/testserver_test.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace halvorn::updater {
namespace fs = std::filesystem;

namespace {

// Where every helper here keeps its files, made as the program starts: a test may later point
// $TMPDIR at a ScopedTempDir, whose entries it counts.
const base::TempDir supportRoot("halvorn-update-test");

// A new empty folder below supportRoot.
fs::path freshFolder(const std::string& name) {
  static int made = 0;
  fs::path dir = fs::path(supportRoot.Path()) / (name + "-" + std::to_string(++made));
  fs::create_directory(dir);
  return dir;
}

// Makes the folder the server serves and a certificate for 127.0.0.1 in `dir`; the
// certificate's path.
std::string prepareServer(const fs::path& dir) {
  fs::create_directories(dir / "root");
  std::string cert = (dir / "cert.pem").string();
  std::string key = (dir / "key.pem").string();
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return cert;
}

std::vector<std::string> serverArgv(const fs::path& dir) {
  return {"/usr/bin/python3", UPDATER_TEST_SERVER, (dir / "cert.pem").string(),
          (dir / "key.pem").string(), (dir / "root").string()};
}

}  // namespace

TestServer& TestServer::Get() {
  static TestServer server;
  return server;
}

TestServer::TestServer()
    : dir_(freshFolder("server")),
      caFile_(prepareServer(dir_)),
      child_(serverArgv(dir_), "the test server") {
  if (std::sscanf(child_.FirstLine().c_str(), "%d", &port_) != 1) {
    throw std::runtime_error("no port from server");
  }
}

std::string TestServer::URL(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::Put(const std::string& name, const std::string& content) const {
  std::ofstream(dir_ / "root" / name, std::ios::binary) << content;
}

namespace {

// The standard output of `cmd`, or an exception when it fails.
std::string commandOutput(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

TestSigner::TestSigner() : dir_(freshFolder("signer")) {
  std::string key = (dir_ / "key.pem").string();
  commandOutput("openssl genpkey -algorithm ed25519 -out " + key);
  // The DER form of the public key ends with its 32 raw bytes.
  publicKey_ =
      commandOutput("openssl pkey -in " + key + " -pubout -outform DER | tail -c 32 | base64 -w0");
}

TestSigner::~TestSigner() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string TestSigner::Sign(const std::string& data) const {
  std::ofstream(dir_ / "data", std::ios::binary) << data;
  return commandOutput("openssl pkeyutl -sign -rawin -inkey " + (dir_ / "key.pem").string() +
                       " -in " + (dir_ / "data").string() + " | base64 -w0");
}

Release MakeRelease(std::string version, std::string url, std::string sha256,
                    std::string signature) {
  Release r;
  r.Version = std::move(version);
  r.URL = std::move(url);
  r.SHA256 = std::move(sha256);
  r.Signature = std::move(signature);
  return r;
}

Options ServerOptions(std::string releaseKey) {
  Options o;
  o.caFile = TestServer::Get().CAFile();
  o.releaseKey = std::move(releaseKey);
  return o;
}

std::string Sha256Sum(const std::string& data) {
  fs::path dir = freshFolder("sha");
  std::ofstream(dir / "data", std::ios::binary) << data;
  std::string cmd = "sha256sum " + (dir / "data").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  char hex[65] = {};
  if (!p || std::fscanf(p, "%64s", hex) != 1) throw std::runtime_error("sha256sum failed");
  ::pclose(p);
  fs::remove_all(dir);
  return hex;
}

ScopedTempDir::ScopedTempDir() {
  if (const char* old = std::getenv("TMPDIR")) {
    hadTmp_ = true;
    oldTmp_ = old;
  }
  ::setenv("TMPDIR", path_.c_str(), 1);
}

ScopedTempDir::~ScopedTempDir() {
  if (hadTmp_) {
    ::setenv("TMPDIR", oldTmp_.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

std::vector<std::string> ScopedTempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace halvorn::updater
