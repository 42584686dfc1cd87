#include <utf8proc.h>

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "hostexec/rules.h"

namespace halvorn::hostexec {
namespace {

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    if (r.value == base::kReplacementChar && r.size == 1) {
      out += s.front();  // an invalid byte stays as it is
    } else {
      base::AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<int32_t>(r.value))));
    }
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  return out;
}

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }
std::string_view valueOf(std::string_view entry) { return entry.substr(entry.find('=') + 1); }

}  // namespace

EditedEnv::EditedEnv(EnvList entries, bool fold) : fold_(fold) {
  // Each kept name's place, and the entries giving its first spelling and its last value.
  struct Kept {
    size_t first, last;
  };
  std::vector<Kept> kept;
  std::vector<std::string> keys;  // folded names, reserved so the views below stay put
  if (fold_) keys.reserve(entries.size());
  std::unordered_map<std::string_view, size_t> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t eq = entries[i].find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string_view key = std::string_view(entries[i]).substr(0, eq);
    if (fold_) key = keys.emplace_back(upper(key));
    auto [it, fresh] = seen.try_emplace(key, kept.size());
    if (fresh) {
      kept.push_back({i, i});
    } else {
      kept[it->second].last = i;
      if (fold_) keys.pop_back();
    }
  }
  entries_.reserve(kept.size());
  for (const Kept& k : kept) {
    if (k.first == k.last) {
      entries_.push_back(std::move(entries[k.first]));
    } else {
      entries_.push_back(std::string(nameOf(entries[k.first])) + "=" +
                         std::string(valueOf(entries[k.last])));
    }
  }
  if (fold_) folded_ = std::move(keys);
}

size_t EditedEnv::find(std::string_view name) const {
  if (fold_) {
    std::string key = upper(name);
    auto it = std::find(folded_.begin(), folded_.end(), key);
    return it == folded_.end() ? std::string::npos : static_cast<size_t>(it - folded_.begin());
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (nameOf(entries_[i]) == name) return i;
  return std::string::npos;
}

std::string EditedEnv::get(std::string_view name) const {
  size_t i = find(name);
  return i == std::string::npos ? std::string() : std::string(valueOf(entries_[i]));
}

bool EditedEnv::has(std::string_view name) const { return find(name) != std::string::npos; }

void EditedEnv::set(std::string_view name, std::string_view value) {
  size_t i = find(name);
  if (i != std::string::npos) {
    entries_[i].replace(entries_[i].find('=') + 1, std::string::npos, value);
    return;
  }
  entries_.push_back(std::string(name) + "=" + std::string(value));
  if (fold_) folded_.push_back(upper(name));
}

void EditedEnv::del(std::string_view name) {
  size_t i = find(name);
  if (i == std::string::npos) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  if (fold_) folded_.erase(folded_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::string EnvGet(const EnvList& env, std::string_view name) {
  return EditedEnv(env, kWindows).get(name);
}

EnvList EnvSet(const EnvList& env, std::string_view name, std::string_view value) {
  EditedEnv l(env, kWindows);
  l.set(name, value);
  return std::move(l).entries();
}

EnvList EnvDel(const EnvList& env, std::string_view name) {
  EditedEnv l(env, kWindows);
  l.del(name);
  return std::move(l).entries();
}

}  // namespace halvorn::hostexec
