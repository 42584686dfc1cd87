#include "panes/wire/frameinput.h"

namespace halvorn::panes {
namespace {

// Applies one frame; false when the attachment takes no more input from the connection.
bool applyFrame(Attachment& a, const Frame& f) {
  if (f.kind == frameData) {
    auto n = a.Write(f.payload);
    return n || n.error().Is(ErrExited);
  }
  if (f.kind == frameResize && f.payload.size() == 8) {
    auto [cols, rows] = decodeSize(f.payload);
    (void)a.Resize(cols, rows);
  }
  return true;
}

}  // namespace

FrameInput::FrameInput(base::Conn& conn, BufReader& reader, Attachment& a) : conn_(conn), a_(a) {
  while (reader.Buffered() > 0) {
    auto n = reader.Read(chunk_);
    if (!n || *n == 0) break;
    pending_.append(chunk_.data(), *n);
  }
}

bool FrameInput::Take() { return step(base::Clock::now()); }

void FrameInput::Run() {
  while (step(std::nullopt)) {
  }
}

bool FrameInput::step(base::Deadline deadline) {
  if (!applyWhole()) return end();
  auto n = conn_.Read(chunk_, deadline);
  if (!n) return deadline && n.error().Is(base::ErrTimeout) ? true : end();
  if (*n == 0) return end();
  pending_.append(chunk_.data(), *n);
  return applyWhole() || end();
}

bool FrameInput::applyWhole() {
  std::string_view rest(pending_);
  bool open = true;
  while (open) {
    auto f = takeFrame(rest);
    if (!f) {
      open = false;
    } else if (!*f) {
      break;
    } else {
      open = applyFrame(a_, **f);
    }
  }
  pending_.erase(0, pending_.size() - rest.size());
  return open;
}

bool FrameInput::end() {
  (void)a_.Close();
  return false;
}

}  // namespace halvorn::panes
