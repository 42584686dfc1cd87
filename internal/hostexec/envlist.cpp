#include <utf8proc.h>

#include <algorithm>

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

// Whether `entry` sets exactly `name`: a look at its first bytes, no search for its "=".
bool sets(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

}  // namespace

EditedEnv::EditedEnv(EnvList entries, bool fold) : fold_(fold) {
  // Names are grouped by sorting, cheaper than a table of them for the few dozen an
  // environment holds. A group's first entry gives the place and spelling, its last the value.
  std::vector<std::string> keys(fold_ ? entries.size() : 0);  // folded names, by entry
  struct Name {
    std::string_view key;
    size_t at;
    bool operator<(const Name& o) const { return key < o.key || (key == o.key && at < o.at); }
  };
  std::vector<Name> names;
  names.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t eq = entries[i].find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string_view key = std::string_view(entries[i]).substr(0, eq);
    if (fold_) key = keys[i] = upper(key);
    names.push_back({key, i});
  }
  std::sort(names.begin(), names.end());
  std::vector<size_t> lastOf(entries.size(), std::string::npos);
  for (size_t g = 0; g < names.size();) {
    size_t end = g + 1;
    while (end < names.size() && names[end].key == names[g].key) ++end;
    lastOf[names[g].at] = names[end - 1].at;
    g = end;
  }
  entries_.reserve(names.size());
  if (fold_) folded_.reserve(names.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t last = lastOf[i];
    if (last == std::string::npos) continue;
    if (last == i) {
      entries_.push_back(std::move(entries[i]));
    } else {
      entries_.push_back(std::string(nameOf(entries[i])) + "=" +
                         std::string(valueOf(entries[last])));
    }
    if (fold_) folded_.push_back(std::move(keys[i]));
  }
}

size_t EditedEnv::find(std::string_view name) const {
  if (fold_) {
    std::string key = upper(name);
    auto it = std::find(folded_.begin(), folded_.end(), key);
    return it == folded_.end() ? std::string::npos : static_cast<size_t>(it - folded_.begin());
  }
  if (name.find('=') != std::string_view::npos) return std::string::npos;  // no entry's name
  for (size_t i = 0; i < entries_.size(); ++i)
    if (sets(entries_[i], name)) return i;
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
