// Arbitrary bytes as a known_hosts file: the reader keeps to whole non-empty lines, and pinning
// a token afterwards leaves exactly one line for it, which reads back as the pinned key.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "base/tempdir.h"
#include "sshdial/sshdial.h"

using namespace halvorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = *base::MakeTempDir("sshdial-pins-fuzz");
  static const sshdial::PublicKey key =
      sshdial::PublicOf(*sshkey::Ed25519::FromSeed(std::string(32, 'k')));
  sshdial::KnownHosts kh{dir + "/known_hosts"};
  std::ofstream(kh.Path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto lines = kh.lines();
  for (auto& l : lines) {
    if (l.empty() || l.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    size_t start = l.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::string token = l.substr(start, l.find(' ', start) - start);
    (void)kh.Pinned(token);
  }
  if (!kh.Pin("tandrel-peer-fuzz", key)) __builtin_trap();
  if (kh.Pinned("tandrel-peer-fuzz") != key) __builtin_trap();
  int mine = 0;
  for (auto& l : kh.lines()) mine += l.starts_with("tandrel-peer-fuzz ");
  if (mine != 1) __builtin_trap();
  return 0;
}
