// A local HTTPS server for the updater's tests, with a throw-away certificate authority.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/childserver_test.h"
#include "base/tempdir_test.h"
#include "updater/updater.h"

namespace halvorn::updater {

class TestServer {
 public:
  // The one server of this test program, started on first use and stopped at exit.
  static TestServer& Get();

  // "https://127.0.0.1:<port>" + path.
  std::string URL(const std::string& path) const;
  // The PEM file to trust for this server.
  const std::string& CAFile() const { return caFile_; }
  int Pid() const { return child_.Pid(); }
  // Serves `content` at "/files/<name>".
  void Put(const std::string& name, const std::string& content) const;

 private:
  TestServer();
  std::filesystem::path dir_;
  std::string caFile_;
  base::ChildServer child_;
  int port_ = 0;
};

// An ed25519 key pair standing in for the release key, made and used by the openssl command
// (so the check is held against an outside signer).
class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  // The raw public key in standard Base64, as Options::releaseKey takes it.
  const std::string& PublicKey() const { return publicKey_; }
  // The detached signature over `data`, in standard Base64.
  std::string Sign(const std::string& data) const;

 private:
  std::filesystem::path dir_;
  std::string publicKey_;
};

// A feed entry, and options that trust the test server (with `releaseKey` as the release key).
Release MakeRelease(std::string version, std::string url, std::string sha256,
                    std::string signature = "");
Options ServerOptions(std::string releaseKey = "");

// SHA-256 of `data` as computed by coreutils' sha256sum.
std::string Sha256Sum(const std::string& data);

// A fresh private folder set as $TMPDIR for one test; removed afterwards.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  const std::filesystem::path& Path() const { return path_; }
  // Names of the entries in the folder.
  std::vector<std::string> Entries() const;

 private:
  const base::TempDir dir_{"halvorn-update-tmp"};
  const std::filesystem::path path_ = dir_.Path();
  std::string oldTmp_;
  bool hadTmp_ = false;
};

}  // namespace halvorn::updater
