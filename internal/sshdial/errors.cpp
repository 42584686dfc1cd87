#include "base/strings.h"
#include "sshdial/sshdial.h"

namespace halvorn::sshdial {
namespace {
constexpr std::string_view kUnreachablePrefix = "ssh: unreachable: ";
}  // namespace

const base::Error ErrKeyNotAccepted =
    base::Error::Sentinel("ssh: this machine's key was not accepted");
const base::Error ErrHostKeyChanged =
    base::Error::Sentinel("ssh: the server's host key changed (or isn't pinned)");
const base::Error ErrNoHostKeyPin = base::Error::Sentinel("ssh: no host key pin");
const base::Error ErrChannelOpenTimeout = base::Error::Sentinel("ssh: channel open timed out");
const base::Error ErrExecRefused = base::Error::Sentinel("ssh: exec refused");
const base::Error ErrConnectionLost = base::Error::Sentinel("ssh: connection lost");

std::string firstLine(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!base::TrimSpace(line).empty()) return std::string(line);
    start = end + 1;
  }
  return std::string(text);
}

base::Error Unreachable(const base::Error& cause) {
  return cause.WrapAs(std::string(kUnreachablePrefix) + firstLine(cause.Message()));
}

bool IsUnreachable(const base::Error& err) { return err.Message().starts_with(kUnreachablePrefix); }

}  // namespace halvorn::sshdial
