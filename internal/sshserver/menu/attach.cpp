#include "sshserver/menu/attach.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "sshserver/menu/keys.h"

namespace halvorn::sshserver {
namespace {

// The window's output goes to the channel in reads of at most this much.
constexpr size_t kOutputChunk = 32 * 1024;

// Copies the attachment's output to the session until it ends or the channel fails, then
// closes `done` and wakes whoever waits on the input.
void copyOutput(MenuSession& s, panes::Attachment& att, base::Signal done, InputQueue& in) {
  std::vector<char> buf(kOutputChunk);
  for (;;) {
    auto n = att.Read(buf);
    if (!n || *n == 0) break;
    if (!s.WriteOutput(std::string_view(buf.data(), std::min(*n, buf.size())))) break;
  }
  done.Close();
  in.Wake();
}

// While it lives the session's window-change requests resize `att` and its output is copied;
// at its end the session forgets it, it is closed, and the copying has stopped.
class LiveAttachment {
 public:
  LiveAttachment(MenuSession& s, std::shared_ptr<panes::Attachment> att, InputQueue& in)
      : s_(s), att_(std::move(att)) {
    stored_ = s_.SetAttachment(att_);
    output_ = std::thread(copyOutput, std::ref(s_), std::ref(*att_), done_, std::ref(in));
  }
  ~LiveAttachment() {
    s_.SetAttachment(nullptr);
    (void)att_->Close();
    output_.join();
  }
  LiveAttachment(const LiveAttachment&) = delete;
  LiveAttachment& operator=(const LiveAttachment&) = delete;

  // The session's size when the attachment was stored.
  std::pair<int64_t, int64_t> Stored() const { return stored_; }
  const base::Signal& Done() const { return done_; }

 private:
  MenuSession& s_;
  std::shared_ptr<panes::Attachment> att_;
  std::pair<int64_t, int64_t> stored_;
  base::Signal done_;
  std::thread output_;
};

}  // namespace

AttachResult attach(MenuSession& s, panes::Client& c, int64_t index, InputQueue& in) {
  auto size = s.Size();
  auto made = c.Attach(index, size.first, size.second, false);
  if (!made) return {"Couldn't attach: " + made.error().Message()};
  std::shared_ptr<panes::Attachment> att = std::move(*made);
  LiveAttachment live(s, att, in);
  if (live.Stored() != size) (void)att->Resize(live.Stored().first, live.Stored().second);

  base::Signal exited = att->Exited();
  PrefixKey prefix;
  for (;;) {
    if (exited.Closed()) {
      live.Done().Wait();  // the program's last output reaches the peer before the notice
      return {fmt::format("Window {} exited ({}).", index, att->ExitCode())};
    }
    if (live.Done().Closed()) return {fmt::format("Window {} exited.", index)};
    InputQueue::Item item = in.Pop();
    if (item.event == InputQueue::Event::ended) return {"", true};
    if (item.event != InputQueue::Event::chunk || exited.Closed()) continue;
    PrefixKey::Step step = prefix.Feed(item.chunk);
    if (!step.out.empty()) {
      auto written = att->Write(step.out);
      if (!written && !step.detach) return {"Window closed."};
    }
    if (step.detach) return {"Detached."};
  }
}

}  // namespace halvorn::sshserver
