// capture-pane: a window's scrollback and screen as the pane host renders them, printed or kept
// as a paste buffer.
#include "base/strings.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/escape.h"

namespace halvorn::shims {
namespace {

constexpr std::string_view kDefaultBuffer = "buffer0";

// -S or -E: "-" reaches the edge, anything else is a line number (0 when not a number).
void lineBound(const CommandArgs& a, char flag, bool& edge, std::optional<int64_t>& line) {
  if (!a.has(flag)) return;
  std::string v = a.value(flag);
  if (v == "-") {
    edge = true;
  } else {
    line = base::ParseInt(v).value_or(0);
  }
}

// The pane's text; none when -a -q finds no alternate screen. The pane host is asked in one
// request with the target when it can find the window alone; resolving the target here first
// is left for the targets it cannot, and for the one it found no window for, so that tmux's
// error is the one given.
base::Result<std::optional<std::string>> paneText(CommandContext& r, const CommandArgs& a,
                                                  const panes::CaptureOptions& opts) {
  panes::Client* c = r.view.client();
  if (c && !a.has('a')) {
    if (auto target = r.targets.hostTarget(a.value('t'), LookupKind::pane)) {
      auto text = c->CaptureAt(*target, opts);
      if (text) return std::optional<std::string>(std::move(*text));
      if (!text.error().Is(panes::ErrNoWindow))
        return base::Fail(tmuxError(text.error().Message()));
    }
  }
  auto w = r.targets.target(a, LookupKind::pane);
  if (!w) return base::Fail(w.error());
  int64_t index = (*w)->Index;
  if (a.has('a')) {
    auto s = r.view.client()->Screen(index);
    if (s && !s->AltScreen) {
      if (a.has('q')) return std::optional<std::string>();
      return base::Fail(tmuxError("no alternate screen"));
    }
  }
  auto text = r.view.client()->Capture(index, opts);
  if (!text) return base::Fail(tmuxError(text.error().Message()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

base::Status cmdCapture(CommandContext& r, const CommandArgs& a) {
  panes::CaptureOptions opts;
  opts.Join = a.has('J');
  opts.Escapes = a.has('e');
  lineBound(a, 'S', opts.StartHistory, opts.Start);
  lineBound(a, 'E', opts.EndVisible, opts.End);
  auto text = paneText(r, a, opts);
  if (!text) return base::Fail(text.error());
  if (!*text) return {};
  std::string out = a.has('C') ? captureOctal(**text) : std::move(**text);
  if (a.has('p')) {
    if (!out.ends_with('\n')) out += '\n';
    (void)r.out->Write(out);
    return {};
  }
  std::string name = a.has('b') ? a.value('b') : std::string(kDefaultBuffer);
  if (auto st = r.view.client()->SetBuffer(name, out); !st)
    return base::Fail(tmuxError(st.error().Message()));
  return {};
}

}  // namespace halvorn::shims
