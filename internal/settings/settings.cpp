#include "settings/settings.h"

#include <cstdlib>

#include "base/env.h"
#include "base/strings.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "settings/file.h"
#include "settings/rawjson.h"

namespace halvorn::settings {

Store::Store(std::string path) : path_(std::move(path)) {}

void Store::load() {
  std::optional<Stamp> now = statFile(path_);
  if (!now) {
    // Missing (or unexaminable): what is held stays, so a deleted file is written back whole.
    if (!values_) values_.emplace();
    return;
  }
  if (values_ && stamp_ == now) return;
  auto bytes = readFile(path_);
  if (!bytes) {
    // A passing read failure must not wipe the held values; the next access tries again.
    if (!values_) values_.emplace();
    return;
  }
  if (auto members = ScanObject(*bytes)) {
    values_ = std::move(*members);
    unparsed_.reset();
  } else {
    values_.emplace();
    unparsed_ = std::move(*bytes);
  }
  stamp_ = now;
}

base::Status Store::save() {
  std::string text = WriteObject(*values_);
  if (unparsed_) {
    const std::string bad = path_ + ".bad";
    if (auto st = writePrivate(bad, *unparsed_); !st) return st;
    logx::Printf("settings: {} does not parse; kept it as {}", path_, bad);
    unparsed_.reset();
  }
  const std::string tmp = path_ + ".tmp";
  if (auto st = writePrivate(tmp, text); !st) return st;
  if (auto st = renameFile(tmp, path_); !st) return st;
  stamp_ = statFile(path_);
  return {};
}

std::optional<std::string> Store::raw(std::string_view key) {
  std::lock_guard lock(mu_);
  load();
  auto it = values_->find(std::string(key));
  if (it == values_->end()) return std::nullopt;
  return it->second;
}

base::Status Store::Set(std::string_view key, std::optional<base::Json> value) {
  std::lock_guard lock(mu_);
  load();
  if (value) {
    (*values_)[std::string(key)] = base::WriteJSON(*value);
  } else {
    values_->erase(std::string(key));
  }
  return save();
}

long long Store::Int(std::string_view key, long long def) {
  long long v = 0;
  if (Get(key, &v)) return v;
  std::string s;
  if (Get(key, &s)) {
    if (auto parsed = base::ParseInt(s)) return *parsed;
  }
  return def;
}

bool Store::Bool(std::string_view key) {
  bool v = false;
  return Get(key, &v) && v;
}

std::string Store::String(std::string_view key) {
  std::string v;
  return Get(key, &v) ? v : std::string();
}

int Store::SSHPortValue() {
  if (auto env = base::LookupEnv("TANDREL_HALVORN_SSH_PORT")) {
    auto v = base::ParseInt(*env);
    if (v && *v >= std::numeric_limits<int>::min() && *v <= std::numeric_limits<int>::max()) {
      return static_cast<int>(*v);
    }
  }
  long long port = Int(kSSHPort, kDefaultSSHPort);
  if (port < std::numeric_limits<int>::min() || port > std::numeric_limits<int>::max()) {
    return kDefaultSSHPort;
  }
  return static_cast<int>(port);
}

Store& Default() {
  static Store* store = new Store(paths::SettingsFile());  // never destroyed: used until exit
  return *store;
}

base::Status Set(std::string_view key, std::optional<base::Json> value) {
  return Default().Set(key, std::move(value));
}
base::Status Remove(std::string_view key) { return Default().Remove(key); }
long long Int(std::string_view key, long long def) { return Default().Int(key, def); }
bool Bool(std::string_view key) { return Default().Bool(key); }
std::string String(std::string_view key) { return Default().String(key); }
int SSHPortValue() { return Default().SSHPortValue(); }

}  // namespace halvorn::settings
