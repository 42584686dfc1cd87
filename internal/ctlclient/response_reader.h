// Reading one HTTP/1.1 response from a connection.
#pragma once

#include "ctlclient/ctlclient.h"

namespace halvorn::ctlclient {

// The reader's buffer size.
inline constexpr size_t kReadBuffer = 4096;
// Longer status or header lines are refused.
inline constexpr size_t kMaxLine = 64 * 1024;

// Reads the status line and headers, then the body framed by Content-Length, chunked
// encoding, or the end of the stream. A failure while reading the body keeps the status.
Reply ReadResponse(base::Conn& conn, base::Deadline deadline);

}  // namespace halvorn::ctlclient
