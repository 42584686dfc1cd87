// The paste-buffer commands. Buffers live in the pane host, so every later invocation sees them.
#include "shims/tmux/commands.h"
#include "shims/tmux/platform.h"
#include "vpath/vpath.h"

namespace halvorn::shims {
namespace {

constexpr std::string_view kDefaultBuffer = "buffer0";
// A load past this stops reading: the shim's memory stays bounded and the request stays well
// under the pane host's 64 MiB line limit.
constexpr size_t kMaxLoad = 32u << 20;
constexpr size_t kReadChunk = 65536;

std::string bufferName(const CommandArgs& a) {
  return a.has('b') ? a.value('b') : std::string(kDefaultBuffer);
}

base::Error tooLarge(std::string_view path) {
  return tmuxError(std::string(path) + ": file too large");
}

base::Result<std::string> readInput(CommandContext& r) {
  std::string data;
  if (!stdinPresent()) return data;
  data.reserve(kMaxLoad);  // as readBounded: one allocation, touched as far as the data goes
  std::string buf(kReadChunk, '\0');
  for (;;) {
    auto n = r.in->Read(buf);
    if (!n) return base::Fail(tmuxError(n.error().Message()));
    if (*n == 0) return data;
    if (data.size() + *n > kMaxLoad) return base::Fail(tooLarge("-"));
    data.append(buf, 0, *n);
  }
}

base::Result<std::string> readPath(const std::string& path) {
  bool large = false;
  auto data = readBounded(path, kMaxLoad, &large);
  if (!data) {
    if (auto real = vpath::Default().ToReal(path)) data = readBounded(*real, kMaxLoad, &large);
  }
  if (large) return base::Fail(tooLarge(path));
  if (!data) return base::Fail(tmuxError(path + ": No such file or directory"));
  return data;
}

}  // namespace

base::Status cmdLoadBuffer(CommandContext& r, const CommandArgs& a) {
  if (!r.view.client()) return base::Fail(r.view.noServer());
  const std::string& path = a.args.front();
  auto data = path == "-" ? readInput(r) : readPath(path);
  if (!data) return base::Fail(data.error());
  if (auto st = r.view.client()->SetBuffer(bufferName(a), *data); !st) {
    return base::Fail(tmuxError(st.error().Message()));
  }
  return {};
}

base::Status cmdSetBuffer(CommandContext& r, const CommandArgs& a) {
  if (!r.view.client()) return base::Fail(r.view.noServer());
  if (a.args.empty()) return base::Fail(tmuxError("no data specified"));
  if (auto st = r.view.client()->SetBuffer(bufferName(a), a.args.front()); !st) {
    return base::Fail(tmuxError(st.error().Message()));
  }
  return {};
}

base::Status cmdPasteBuffer(CommandContext& r, const CommandArgs& a) {
  auto w = r.targets.target(a, LookupKind::pane);
  if (!w) return base::Fail(w.error());
  int64_t index = (*w)->Index;
  std::string name = a.value('b');
  auto st = r.view.client()->PasteBuffer(name, index, a.has('p'), a.has('r'), a.has('d'));
  if (st) return {};
  const base::Error& e = st.error();
  if (e.Is(panes::ErrNoWindow)) {
    return base::Fail(tmuxError("can't find window: " + std::to_string(index)));
  }
  if (!name.empty() &&
      (e.Is(panes::ErrNoBuffer) || e.Message().find("buffer") != std::string::npos)) {
    return base::Fail(tmuxError("no buffer " + name));
  }
  if (name.empty() && e.Is(panes::ErrNoBuffer)) return base::Fail(tmuxError("no buffer"));
  return base::Fail(tmuxError(e.Message()));
}

base::Status cmdDeleteBuffer(CommandContext& r, const CommandArgs& a) {
  if (!r.view.client()) return base::Fail(r.view.noServer());
  std::string name = bufferName(a);
  if (auto st = r.view.client()->DeleteBuffer(name); !st) {
    return base::Fail(tmuxError("unknown buffer: " + name));
  }
  return {};
}

}  // namespace halvorn::shims
