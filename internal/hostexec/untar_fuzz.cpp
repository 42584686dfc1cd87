// Arbitrary archives extracted into a scratch destination: never a crash, never an entry outside
// it, and every link made stays inside.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/tempdir_test.h"
#include "hostexec/hostexec.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  const halvorn::base::TempDir folder{"halvorn-untar-fuzz"};
  const fs::path root = folder.Path(), dest = root / "dest", outside = root / "outside";
  Scratch() {
    fs::create_directories(outside);
    std::ofstream(outside / "keep") << "keep";
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

bool inside(const fs::path& p, const fs::path& dir) {
  std::string s = p.string(), d = dir.string();
  return s == d || s.starts_with(d + "/");
}

void check(const Scratch& s) {
  for (const auto& e : fs::directory_iterator(s.root))
    if (e.path() != s.dest && e.path() != s.outside) std::abort();
  for (const auto& e : fs::directory_iterator(s.outside))
    if (e.path().filename() != "keep") std::abort();
  std::error_code ec;
  fs::path realDest = fs::canonical(s.dest);
  for (auto it = fs::recursive_directory_iterator(s.dest, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_symlink()) continue;
    fs::path target = fs::weakly_canonical(it->path(), ec);
    if (!ec && !inside(target, realDest)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& s = scratch();
  std::error_code ec;
  fs::remove_all(s.dest, ec);
  fs::create_directories(s.dest);
  size_t at = 0;
  halvorn::hostexec::ByteSource source = [&](std::span<char> buf) -> halvorn::base::Result<size_t> {
    size_t n = std::min(buf.size(), size - at);
    std::memcpy(buf.data(), data + at, n);
    at += n;
    return n;
  };
  (void)halvorn::hostexec::UntarReader(source, s.dest.string());
  check(s);
  return 0;
}
