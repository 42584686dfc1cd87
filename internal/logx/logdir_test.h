// The log file tests' fixture: a fresh private folder a test, with the log's path inside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/fspath.h"
#include "base/tempdir.h"

namespace halvorn::logx::testing {

class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base::FsPath(base::MakeTempDir("halvorn-logx-").value());
    path_ = base::FsString(dir_ / "logs" / "tandrel-halvorn.log");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A file of `size` bytes ending in a known line (sparse, so cheap).
  static void makeLog(std::int64_t size, const std::string& path) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "old\n";
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
  }

  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace halvorn::logx::testing
