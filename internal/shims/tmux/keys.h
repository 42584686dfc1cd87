// How send-keys turns its arguments into pane-host calls: which words are key names, the
// names the pane host cannot encode turned into the bytes tmux types for them, and -H's hex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "panes/client.h"

namespace halvorn::shims {

// Whether send-keys takes `word` as a key name rather than text.
bool IsKeyName(std::string_view word);

// One SendKeys call: texts typed as they are, or key names the pane host encodes.
struct KeySend {
  std::vector<std::string> keys;
  bool literal = false;
};

// The calls for send-keys' arguments without -l or -H: runs of key names and of text, with
// the keypad names and "0xN" typed as the characters tmux sends for them.
std::vector<KeySend> planKeys(std::span<const std::string> args);

// Sends `args` as planKeys groups them; the first failure stops the sending.
base::Status sendMixed(panes::Client& c, int64_t index, std::span<const std::string> args);

// The bytes of send-keys -H's arguments; "invalid key: %s" for one that is not hex.
base::Result<std::string> hexKeys(std::span<const std::string> args);

// The -N value: a positive decimal integer, else "repeat count invalid".
base::Result<long long> repeatCount(std::string_view text);

}  // namespace halvorn::shims
