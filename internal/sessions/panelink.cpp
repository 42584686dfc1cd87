#include "sessions/panelink.h"

#include <array>
#include <string_view>

#include "base/strings.h"

namespace halvorn::sessions {
namespace {

// Words in the error texts of a broken pane-host connection; platform texts are capitalised,
// so they are matched in any case.
constexpr std::array<std::string_view, 6> kDropWords{"broken pipe", "connection", "eof",
                                                     "closed",      "forcibly",   "reset"};

// A pane-host error that means the connection is gone and the next call must dial again.
// The pane host's own answers are sentinels, and those keep the client whatever they say.
bool brokenConnection(const base::Error& err) {
  for (const base::Error* s :
       {&panes::ErrNoWindow, &panes::ErrNoBuffer, &panes::ErrNoClient, &panes::ErrExited}) {
    if (err.Is(*s)) return false;
  }
  std::string text = base::ToLowerASCII(err.Message());
  for (std::string_view word : kDropWords) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string windowOption(const panes::Window& w, const char* name) {
  auto it = w.Options.find(name);
  return it == w.Options.end() ? "" : it->second;
}

base::Result<Engine::ClientPtr> PaneLink::Client() {
  std::lock_guard lock(mu_);
  if (client_) return client_;
  auto c = connect_();
  if (!c) return base::Fail(c.error());
  client_ = Engine::ClientPtr(std::move(*c));
  return client_;
}

Engine::ClientPtr PaneLink::Cached() {
  std::lock_guard lock(mu_);
  return client_;
}

base::Status PaneLink::With(const std::function<base::Status(panes::Client&)>& fn) {
  auto c = Client();
  if (!c) return base::Fail(c.error());
  base::Status st = fn(**c);
  if (!st && brokenConnection(st.error())) {
    std::lock_guard lock(mu_);
    if (client_ == *c) {
      (void)client_->Close();
      client_.reset();
    }
  }
  return st;
}

base::Status PaneLink::SetOption(int64_t index, const std::string& name, const std::string& value) {
  return With([&](panes::Client& c) { return c.SetOption(index, name, value); });
}

base::Status PaneLink::KillWindow(int64_t index) {
  return With([&](panes::Client& c) { return c.KillWindow(index); });
}

base::Status PaneLink::SelectWindow(int64_t index) {
  return With([&](panes::Client& c) { return c.SelectWindow(index); });
}

base::Result<std::vector<panes::Window>> PaneLink::List() {
  return Ask<std::vector<panes::Window>>([](panes::Client& c) { return c.List(false); });
}

base::Result<panes::Window> PaneLink::Get(int64_t index) {
  return Ask<panes::Window>([&](panes::Client& c) { return c.Get(index); });
}

base::Result<std::vector<panes::Window>> PaneLink::ListBrief() {
  return Ask<std::vector<panes::Window>>([](panes::Client& c) { return c.ListBrief(false); });
}

base::Result<panes::Window> PaneLink::GetBrief(int64_t index) {
  return Ask<panes::Window>([&](panes::Client& c) { return c.GetBrief(index); });
}

std::optional<std::string> PaneLink::Capture(int64_t index, const panes::CaptureOptions& opts) {
  auto text = Ask<std::string>([&](panes::Client& c) { return c.Capture(index, opts); });
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<panes::Proc> PaneLink::ProcTable() {
  auto table = Ask<std::vector<panes::Proc>>([](panes::Client& c) { return c.ProcTable(); });
  return table ? std::move(*table) : std::vector<panes::Proc>{};
}

}  // namespace halvorn::sessions
