#include "updater/test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace halvorn::updater {
namespace fs = std::filesystem;

namespace {

fs::path makeTempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

TestServer& TestServer::Get() {
  static TestServer server;
  return server;
}

TestServer::TestServer() : dir_(makeTempDir("halvorn-update-server")) {
  fs::create_directories(dir_ / "root");
  std::string cert = (dir_ / "cert.pem").string();
  std::string key = (dir_ / "key.pem").string();
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  caFile_ = cert;

  // The server reads its standard input until it closes, which is when this process ends.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string root = (dir_ / "root").string();
  std::vector<std::string> args = {"/usr/bin/python3", UPDATER_TEST_SERVER, cert, key, root};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the test server");
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  FILE* port = ::fdopen(out[0], "r");
  if (!port || std::fscanf(port, "%d", &port_) != 1)
    throw std::runtime_error("no port from server");
  std::fclose(port);
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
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

TestSigner::TestSigner() : dir_(makeTempDir("halvorn-signer")) {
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
  fs::path dir = makeTempDir("halvorn-sha");
  std::ofstream(dir / "data", std::ios::binary) << data;
  std::string cmd = "sha256sum " + (dir / "data").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  char hex[65] = {};
  if (!p || std::fscanf(p, "%64s", hex) != 1) throw std::runtime_error("sha256sum failed");
  ::pclose(p);
  fs::remove_all(dir);
  return hex;
}

ScopedTempDir::ScopedTempDir() : dir_(makeTempDir("halvorn-update-tmp")) {
  if (const char* old = std::getenv("TMPDIR")) {
    hadTmp_ = true;
    oldTmp_ = old;
  }
  ::setenv("TMPDIR", dir_.c_str(), 1);
}

ScopedTempDir::~ScopedTempDir() {
  if (hadTmp_) {
    ::setenv("TMPDIR", oldTmp_.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::string> ScopedTempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace halvorn::updater
