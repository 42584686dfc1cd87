// A socket as a byte source for BufReader, with a deadline the owner may set and clear. A source
// made to keep descriptors keeps the last one that came with the bytes, for its owner to take.
#pragma once

#include "base/socket.h"
#include "panes/wire/protocol.h"

namespace halvorn::panes {

class ConnSource : public ByteSource {
 public:
  explicit ConnSource(base::Conn& conn, bool keepDescriptors = false)
      : conn_(conn), keep_(keepDescriptors) {}
  base::Result<size_t> ReadSome(std::span<char> buf) override {
    return keep_ ? base::ReadWithDescriptor(conn_, buf, passed_, deadline_)
                 : conn_.Read(buf, deadline_);
  }
  void SetDeadline(base::Deadline d) { deadline_ = d; }
  base::Fd TakeDescriptor() { return std::move(passed_); }

 private:
  base::Conn& conn_;
  bool keep_;
  base::Deadline deadline_;
  base::Fd passed_;
};

}  // namespace halvorn::panes
