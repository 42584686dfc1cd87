// Tests only: this test program's data folder (its log) is private and removed at exit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace halvorn::p2p::devicechannel {

class PrivateDataFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "halvorn-channel-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    ::setenv("TANDREL_HALVORN_DATA", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace halvorn::p2p::devicechannel
