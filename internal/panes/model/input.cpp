#include <algorithm>

#include "panes/model/host.h"
#include "panes/model/keys.h"
#include "panes/model/window.h"

namespace halvorn::panes {

base::Status Host::SendKeys(int64_t index, const std::vector<std::string>& keys, bool literal) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  bool appCursor, alive;
  {
    std::lock_guard lock((*w)->mu);
    appCursor = (*w)->t.CursorKeys();
    alive = (*w)->alive;
  }
  if (!alive) return base::Fail(ErrExited);
  std::string bytes;
  for (const auto& k : keys) {
    if (literal) {
      bytes += k;
    } else if (!k.empty()) {
      bytes += lookupKey(k, appCursor).value_or(k);
    }
  }
  return (*w)->in->push(bytes);
}

base::Status Host::SendKeysAt(const WindowTarget& target, const std::vector<std::string>& keys,
                              bool literal) {
  auto index = resolve(target);
  if (!index) return base::Fail(index.error());
  return SendKeys(*index, keys, literal);
}

base::Status Host::Paste(int64_t index, const std::string& text, bool bracketed, bool raw) {
  auto w = lookup(index);
  if (!w) return base::Fail(w.error());
  bool enabled, alive;
  {
    std::lock_guard lock((*w)->mu);
    enabled = (*w)->t.BracketedPaste();
    alive = (*w)->alive;
  }
  if (!alive) return base::Fail(ErrExited);
  std::string bytes = text;
  if (!raw) std::replace(bytes.begin(), bytes.end(), '\n', '\r');
  if (bracketed && enabled) bytes = "\x1b[200~" + bytes + "\x1b[201~";
  return (*w)->in->push(bytes);
}

// As tmux's buffer-limit: the automatic buffers are a history of bounded length; named ones
// stay until deleted.
void Host::dropOldAutomaticLocked() {
  size_t automatic = 0;
  for (const auto& [n, b] : buffers_) automatic += b.automatic ? 1 : 0;
  for (auto it = bufOrder_.begin(); automatic > maxAutomaticBuffers && it != bufOrder_.end();) {
    auto b = buffers_.find(*it);
    if (b != buffers_.end() && b->second.automatic) {
      buffers_.erase(b);
      it = bufOrder_.erase(it);
      --automatic;
    } else {
      ++it;
    }
  }
}

base::Status Host::SetBuffer(const std::string& name, const std::string& data) {
  std::lock_guard lock(mu_);
  std::string n = name;
  // An unnamed buffer takes the first free number from the count on, so it never replaces
  // a buffer that is still there.
  for (size_t i = buffers_.size(); n.empty() || (name.empty() && buffers_.count(n)); ++i)
    n = "buffer" + std::to_string(i);
  buffers_[n] = BufferEntry{data, ++bufGeneration_, name.empty()};
  std::erase(bufOrder_, n);
  bufOrder_.push_back(n);
  if (name.empty()) dropOldAutomaticLocked();
  return {};
}

base::Status Host::PasteBuffer(const std::string& name, int64_t index, bool bracketed, bool raw,
                               bool deleteAfter) {
  std::string n = name;
  BufferEntry b;
  {
    std::lock_guard lock(mu_);
    if (n.empty() && !bufOrder_.empty()) n = bufOrder_.back();
    auto it = buffers_.find(n);
    if (it == buffers_.end()) return base::Fail(NoBuffer(n));
    b = it->second;
  }
  if (auto s = Paste(index, b.data, bracketed, raw); !s) return s;
  if (!deleteAfter) return {};
  std::lock_guard lock(mu_);
  // Deleted only when it is still the buffer that was pasted, not one set since.
  auto it = buffers_.find(n);
  if (it == buffers_.end() || it->second.generation != b.generation) return {};
  buffers_.erase(it);
  std::erase(bufOrder_, n);
  return {};
}

base::Status Host::DeleteBuffer(const std::string& name) {
  std::lock_guard lock(mu_);
  std::string n = name;
  if (n.empty() && !bufOrder_.empty()) n = bufOrder_.back();
  auto it = buffers_.find(n);
  if (it == buffers_.end()) return base::Fail(NoBuffer(n));
  buffers_.erase(it);
  std::erase(bufOrder_, n);
  return {};
}

}  // namespace halvorn::panes
