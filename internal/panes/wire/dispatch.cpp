// The operations table of the server: each op decodes its keys, calls the host and shapes the
// result.
#include <algorithm>
#include <string_view>

#include "base/env.h"
#include "base/quote.h"
#include "panes/wire/server.h"
#include "panes/wire/wire.h"

namespace halvorn::panes {

using base::Json;
using base::Result;
using Outcome = Result<std::optional<Json>>;

namespace {

Outcome none(const base::Status& s) {
  if (!s) return std::unexpected(s.error());
  return std::optional<Json>();
}

template <typename T>
Outcome value(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return std::optional<Json>(base::ToJson(*r));
}

template <typename T>
Result<T> nested(const std::optional<Json>& j) {
  T out;
  if (j) {
    if (auto s = base::FromJson(*j, out); !s) {
      return std::unexpected(base::Error("bad request: " + s.error().Message()));
    }
  }
  return out;
}

struct OpContext {
  Client& host;
  const WindowCounter& windowCount;
  const Request& req;
};

using Handler = Outcome (*)(OpContext&);

struct OpEntry {
  std::string_view name;
  Handler run;
};

// Sorted by name for the binary search; the order is checked at compile time.
constexpr OpEntry ops[] = {
    {"capture",
     [](OpContext& c) -> Outcome {
       auto opts = nested<CaptureOptions>(c.req.capture);
       if (!opts) return std::unexpected(opts.error());
       auto target = nested<WindowTarget>(c.req.target);
       if (!target) return std::unexpected(target.error());
       auto text =
           c.req.target ? c.host.CaptureAt(*target, *opts) : c.host.Capture(c.req.index, *opts);
       if (!text) return std::unexpected(text.error());
       return std::optional<Json>(Json(std::move(*text)));
     }},
    {"delete-buffer", [](OpContext& c) { return none(c.host.DeleteBuffer(c.req.name)); }},
    {"detach-session",
     [](OpContext& c) -> Outcome {
       auto n = c.host.DetachSession(c.req.session);
       if (!n) return std::unexpected(n.error());
       return std::optional<Json>(Json(*n));
     }},
    {"get",
     [](OpContext& c) -> Outcome {
       if (!c.req.target) {
         return value(c.req.brief ? c.host.GetBrief(c.req.index) : c.host.Get(c.req.index));
       }
       auto target = nested<WindowTarget>(c.req.target);
       if (!target) return std::unexpected(target.error());
       return value(c.host.GetAt(*target, c.req.brief));
     }},
    {"hello",
     [](OpContext& c) {
       HelloInfo info;
       info.Version = protocolVersion;
       info.Windows = c.windowCount();
       info.PID = base::OwnPID();
       return value(Result<HelloInfo>(info));
     }},
    {"kill-window", [](OpContext& c) { return none(c.host.KillWindow(c.req.index)); }},
    {"list",
     [](OpContext& c) {
       return value(c.req.brief ? c.host.ListBrief(c.req.includeHidden)
                                : c.host.List(c.req.includeHidden));
     }},
    {"list-clients", [](OpContext& c) { return value(c.host.ListClients()); }},
    {"new-window",
     [](OpContext& c) -> Outcome {
       if (!c.req.newWindow) return std::unexpected(base::Error("new-window: no request"));
       auto nw = nested<NewWindowRequest>(c.req.newWindow);
       if (!nw) return std::unexpected(nw.error());
       return value(c.host.NewWindow(*nw));
     }},
    {"paste",
     [](OpContext& c) {
       return none(c.host.Paste(c.req.index, c.req.text, c.req.bracketed, c.req.raw));
     }},
    {"paste-buffer",
     [](OpContext& c) {
       return none(
           c.host.PasteBuffer(c.req.name, c.req.index, c.req.bracketed, c.req.raw, c.req.del));
     }},
    {"proc-table", [](OpContext& c) { return value(c.host.ProcTable()); }},
    {"refresh-client",
     [](OpContext& c) {
       return none(c.host.RefreshClient(c.req.id, c.req.passive, c.req.cols, c.req.rows));
     }},
    {"resize-window",
     [](OpContext& c) { return none(c.host.ResizeWindow(c.req.index, c.req.cols, c.req.rows)); }},
    {"screen", [](OpContext& c) { return value(c.host.Screen(c.req.index)); }},
    {"select-window", [](OpContext& c) { return none(c.host.SelectWindow(c.req.index)); }},
    {"send-keys",
     [](OpContext& c) -> Outcome {
       if (!c.req.target) return none(c.host.SendKeys(c.req.index, c.req.keys, c.req.literal));
       auto target = nested<WindowTarget>(c.req.target);
       if (!target) return std::unexpected(target.error());
       return none(c.host.SendKeysAt(*target, c.req.keys, c.req.literal));
     }},
    {"set-buffer", [](OpContext& c) { return none(c.host.SetBuffer(c.req.name, c.req.data)); }},
    {"set-option",
     [](OpContext& c) { return none(c.host.SetOption(c.req.index, c.req.key, c.req.value)); }},
    {"show-option", [](OpContext& c) { return value(c.host.ShowOption(c.req.index, c.req.key)); }},
    {"shutdown",
     [](OpContext& c) -> Outcome {
       int64_t n = c.windowCount();
       if (n > 0 && !c.req.force)
         return std::unexpected(base::Errorf("pane host has {} windows", n));
       return std::optional<Json>();
     }},
    {"unset-option", [](OpContext& c) { return none(c.host.UnsetOption(c.req.index, c.req.key)); }},
};

static_assert(std::is_sorted(std::begin(ops), std::end(ops),
                             [](const OpEntry& a, const OpEntry& b) { return a.name < b.name; }));

}  // namespace

Outcome Server::dispatch(const Request& req) {
  auto it = std::lower_bound(std::begin(ops), std::end(ops), req.op,
                             [](const OpEntry& e, std::string_view name) { return e.name < name; });
  if (it == std::end(ops) || it->name != req.op) {
    return std::unexpected(base::Errorf("unknown op {}", base::Quote(req.op)));
  }
  OpContext c{host_, windowCount_, req};
  return it->run(c);
}

}  // namespace halvorn::panes
