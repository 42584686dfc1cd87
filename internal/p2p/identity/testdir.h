// Tests only: a private folder that holds the device record, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "p2p/identity/identity.h"

namespace halvorn::p2p::identity {

class RecordDir {
 public:
  RecordDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "halvorn-record-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    path_ = (dir_ / "data" / "device-record.json").string();
    saved_ = recordPath;
    recordPath = [p = path_] { return p; };
  }
  ~RecordDir() {
    recordPath = saved_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Path() const { return path_; }
  std::filesystem::path Folder() const { return dir_ / "data"; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::function<std::string()> saved_;
};

}  // namespace halvorn::p2p::identity
