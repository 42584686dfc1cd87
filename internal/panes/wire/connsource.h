// A socket as a byte source for BufReader, with a deadline the owner may set and clear.
#pragma once

#include "base/socket.h"
#include "panes/wire/protocol.h"

namespace halvorn::panes {

class ConnSource : public ByteSource {
 public:
  explicit ConnSource(base::Conn& conn) : conn_(conn) {}
  base::Result<size_t> ReadSome(std::span<char> buf) override { return conn_.Read(buf, deadline_); }
  void SetDeadline(base::Deadline d) { deadline_ = d; }

 private:
  base::Conn& conn_;
  base::Deadline deadline_;
};

}  // namespace halvorn::panes
