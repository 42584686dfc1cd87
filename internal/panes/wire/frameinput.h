// What an attached connection sends: input frames, applied to its attachment in order.
#pragma once

#include <string>
#include <vector>

#include "base/socket.h"
#include "panes/client.h"
#include "panes/model/inputwatch.h"
#include "panes/wire/protocol.h"

namespace halvorn::panes {

// The connection's input, read either by the window's reader (Take, never waiting) or by a
// thread of the connection's own (Run). Either way its end closes the attachment.
class FrameInput final : public InputSource {
 public:
  // Takes over what `reader` has read ahead of the frames.
  FrameInput(base::Conn& conn, BufReader& reader, Attachment& a);
  int Handle() const override { return conn_.Native(); }
  bool Take() override;
  // Reads and applies frames until the input ends.
  void Run();

 private:
  bool step(base::Deadline deadline);
  bool applyWhole();
  bool end();

  base::Conn& conn_;
  Attachment& a_;
  std::string pending_;  // bytes of frames not yet whole
  std::vector<char> chunk_ = std::vector<char>(readBufferBytes);
};

}  // namespace halvorn::panes
