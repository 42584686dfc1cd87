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

}  // namespace

EditedEnv::EditedEnv(const EnvList& entries, bool fold) : fold_(fold) {
  for (const auto& e : entries) {
    size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    set(std::string_view(e).substr(0, eq), std::string_view(e).substr(eq + 1));
  }
}

std::string EditedEnv::folded(std::string_view name) const {
  return fold_ ? upper(name) : std::string(name);
}

std::string EditedEnv::get(std::string_view name) const {
  auto it = vals_.find(folded(name));
  return it == vals_.end() ? std::string() : it->second;
}

bool EditedEnv::has(std::string_view name) const { return vals_.contains(folded(name)); }

void EditedEnv::set(std::string_view name, std::string_view value) {
  auto [it, fresh] = vals_.insert_or_assign(folded(name), std::string(value));
  if (fresh) keys_.emplace_back(name);
}

void EditedEnv::del(std::string_view name) {
  std::string key = folded(name);
  if (vals_.erase(key) == 0) return;
  std::erase_if(keys_, [&](const std::string& k) { return folded(k) == key; });
}

EnvList EditedEnv::entries() const {
  EnvList out;
  out.reserve(keys_.size());
  for (const auto& k : keys_) out.push_back(k + "=" + vals_.at(folded(k)));
  return out;
}

std::string EnvGet(const EnvList& env, std::string_view name) {
  return EditedEnv(env, kWindows).get(name);
}

EnvList EnvSet(const EnvList& env, std::string_view name, std::string_view value) {
  EditedEnv l(env, kWindows);
  l.set(name, value);
  return l.entries();
}

EnvList EnvDel(const EnvList& env, std::string_view name) {
  EditedEnv l(env, kWindows);
  l.del(name);
  return l.entries();
}

}  // namespace halvorn::hostexec
