// Arbitrary bytes as the control plane's key list and as this machine's public key text: never a
// crash, and every line built is one authorized_keys entry (three blank-separated fields, no
// line break) whose comment is the account's or the machine's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "account/keys.h"
#include "base/strings.h"
#include "paths/testroot_test.h"

namespace {

using namespace halvorn;

std::string* root = nullptr;

void removeRoot() { std::filesystem::remove_all(*root); }

bool oneEntry(const std::string& line, std::string_view commentPrefix) {
  auto f = base::Fields(line);
  return f.size() == 3 && line.find_first_of("\r\n") == std::string::npos &&
         base::Join(f, " ") == line && f[2].starts_with(commentPrefix);
}

}  // namespace

// Skipped keys are logged: the log goes to a private data folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto made = paths::testing::MakeTestRoot("halvorn-account-fuzz");
  if (!made) std::abort();
  root = new std::string(*made);
  std::atexit(removeRoot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto line = account::ClientKeyLine(text)) {
    if (!oneEntry(*line, account::kKeyComment)) __builtin_trap();
  }
  auto reply = p2p::controlplane::ReadReply(200, text);
  if (!reply) return 0;
  auto keys = p2p::controlplane::ReadSSHKeys(*reply);
  if (!keys) return 0;
  for (const auto& line : account::ManagedLines(*keys)) {
    if (!oneEntry(line, account::kManagedPrefix)) __builtin_trap();
  }
  return 0;
}
