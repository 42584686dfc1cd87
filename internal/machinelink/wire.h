// What the far side sends on a link channel: the reply head (and a refusal's body), then one
// verb line; and how its text is made safe for a log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/stream.h"

namespace halvorn::machinelink {

inline constexpr size_t kMaxHead = 4096;
inline constexpr size_t kMaxBody = 4096;
inline constexpr size_t kMaxVerbLine = 256;
// Far-side text in a log line is cut to this many bytes.
inline constexpr size_t kMaxLoggedText = 200;

enum class ReplyKind { kAccepted, kRefused, kOther };

struct Reply {
  ReplyKind kind = ReplyKind::kOther;
  bool pending = false;
  std::optional<std::string> message;
};

// Reads the reply head byte by byte (to CR LF CR LF or 4096 bytes) and judges it; a refusal's
// JSON body gives the message. The end of the stream or a failure is kOther.
Reply readAccepted(base::Reader& s);
// The verb line without its "\n" (a CR stays); none past 256 bytes or at the end or a failure.
std::optional<std::string> readLine(base::Reader& s);
// Control characters escaped (\n, \r, \t, \xNN), invalid UTF-8 as U+FFFD, cut at a character
// boundary to kMaxLoggedText bytes.
std::string logSafe(std::string_view text);

}  // namespace halvorn::machinelink
