#include "shims/tmux/paneview.h"

#include <algorithm>

#include "shims/strftime.h"
#include "shims/system.h"
#include "shims/tmux/command.h"

namespace halvorn::shims {

const panes::Screen* WindowView::scr() {
  if (screen) return &*screen;
  if (screenErr) return nullptr;
  auto s =
      c ? c->Screen(w->Index) : base::Result<panes::Screen>(base::Fail(tmuxError("no pane host")));
  if (!s) {
    screenErr = true;
    return nullptr;
  }
  screen = std::move(*s);
  return &*screen;
}

const std::string& WindowView::command() {
  if (!brief) return w->Command;
  if (!fullCommand) {
    auto full = c ? c->Get(w->Index) : base::Result<panes::Window>(base::Fail(tmuxError("")));
    fullCommand = full ? std::move(full->Command) : w->Command;
  }
  return *fullCommand;
}

std::string PaneView::socketPath() const {
  if (socket_.find('/') != std::string::npos) return socket_;
  return "/tmp/tmux-1000/" + socket_;
}

base::Error PaneView::noServer() const { return tmuxError("no server running on " + socketPath()); }

base::Result<std::span<const panes::Window>> PaneView::all() {
  if (!winsAsked_) {
    winsAsked_ = true;
    auto list = !c_              ? base::Result<std::vector<panes::Window>>(base::Fail(noServer()))
                : commandWanted_ ? c_->List(true)
                                 : c_->ListBrief(true);
    if (list) {
      std::stable_sort(list->begin(), list->end(),
                       [](const auto& a, const auto& b) { return a.Index < b.Index; });
      wins_ = std::make_shared<const std::vector<panes::Window>>(std::move(*list));
      vis_.clear();
      for (const panes::Window& w : *wins_) {
        if (!w.Hidden) vis_.push_back(&w);
      }
    }
  }
  if (!wins_) return base::Fail(noServer());
  return std::span<const panes::Window>(*wins_);
}

base::Result<const panes::Window*> PaneView::window(int64_t index) {
  if (wins_) {
    for (const panes::Window& w : *wins_) {
      if (w.Index == index) return &w;
    }
    return base::Fail(panes::NoWindow(index));
  }
  auto it = single_.find(index);
  if (it == single_.end()) {
    auto w = !c_              ? base::Result<panes::Window>(base::Fail(noServer()))
             : commandWanted_ ? c_->Get(index)
                              : c_->GetBrief(index);
    auto kept = w ? base::Result<std::unique_ptr<const panes::Window>>(
                        std::make_unique<const panes::Window>(std::move(*w)))
                  : base::Fail(w.error());
    it = single_.emplace(index, std::move(kept)).first;
  }
  if (!it->second) return base::Fail(it->second.error());
  return it->second->get();
}

base::Result<const panes::Window*> PaneView::sessionCurrent() {
  if (winsAsked_) {
    auto vis = visible();
    if (!vis) return base::Fail(vis.error());
    for (const panes::Window* w : *vis) {
      if (w->Active) return w;
    }
    return vis->empty() ? nullptr : vis->front();
  }
  if (!current_) {
    auto w =
        c_ ? c_->GetAt({}, !commandWanted_) : base::Result<panes::Window>(base::Fail(noServer()));
    if (w) {
      current_ = std::make_unique<const panes::Window>(std::move(*w));
    } else if (w.error().Is(panes::ErrNoWindow)) {
      current_ = std::unique_ptr<const panes::Window>();
    } else {
      current_ = base::Fail(noServer());
    }
  }
  if (!*current_) return base::Fail(current_->error());
  return current_->value().get();
}

base::Result<std::span<const panes::Window* const>> PaneView::visible() {
  if (auto a = all(); !a) return base::Fail(a.error());
  return std::span<const panes::Window* const>(vis_);
}

base::Result<std::span<const panes::ClientInfo>> PaneView::clients() {
  if (!clsOK_) {
    if (!c_) return base::Fail(noServer());
    auto list = c_->ListClients();
    if (!list) return base::Fail(noServer());
    cls_ = std::move(*list);
    std::stable_sort(cls_.begin(), cls_.end(),
                     [](const auto& a, const auto& b) { return a.ID < b.ID; });
    clsOK_ = true;
  }
  return std::span<const panes::ClientInfo>(cls_);
}

base::Result<panes::ClientInfo> PaneView::findClient(std::string_view name) {
  auto list = clients();
  if (!list) return base::Fail(list.error());
  for (const panes::ClientInfo& c : *list) {
    if (name == c.ID || (!c.TTY.empty() && name == c.TTY) || name == "/dev/" + c.ID ||
        "/dev/" + std::string(name) == c.ID) {
      return c;
    }
  }
  return base::Fail(tmuxError("can't find client: " + std::string(name)));
}

void PaneView::invalidate() {
  wins_.reset();
  single_.clear();
  current_.reset();
  vis_.clear();
  winsAsked_ = false;
  cls_.clear();
  clsOK_ = false;
}

std::string PaneView::hostname() {
  if (!host_) {
    host_ = systemHostName();
    if (host_->empty()) host_ = "localhost";
  }
  return *host_;
}

std::string PaneView::sessionCreated(base::SysTime fallback) {
  std::optional<base::SysTime> earliest;
  if (auto list = all()) {
    for (const panes::Window& w : *list) {
      if (w.StartedAt == base::SysTime{}) continue;
      if (!earliest || w.StartedAt < *earliest) earliest = w.StartedAt;
    }
  }
  return std::to_string(unixSeconds(earliest.value_or(fallback)));
}

FormatScope PaneView::scope(const panes::Window* w, bool full) {
  FormatScope s;
  if (!w) return s;
  std::shared_ptr<const panes::Window> shared;
  if (wins_ && w >= wins_->data() && w < wins_->data() + wins_->size()) {
    shared = std::shared_ptr<const panes::Window>(wins_, w);
  } else {
    shared = std::make_shared<const panes::Window>(*w);
  }
  s.win = std::make_shared<WindowView>();
  s.win->w = std::move(shared);
  s.win->c = c_;
  s.win->brief = !full && !commandWanted_;
  return s;
}

}  // namespace halvorn::shims
