#include <mutex>

#include "base/json.h"
#include "base/wholefile.h"
#include "paths/paths.h"
#include "shims/tmux/files.h"
#include "shims/tmux/options.h"

namespace halvorn::shims {
namespace {

// Serialises loading and changing within this process; the lock file does it across processes.
std::mutex& storeMutex() {
  static std::mutex mu;
  return mu;
}

void decodeMap(const base::Json& doc, const char* key, std::map<std::string, std::string>& out) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return;
  for (auto& [name, value] : it->items()) {
    if (value.is_string()) out[name] = value.get<std::string>();
  }
}

// A missing, unreadable or undecodable file leaves `s` as it is.
void loadStoreFile(OptionMaps& s) {
  auto text = base::ReadWholeFile(optFile());
  if (!text) return;
  bool ok = false;
  base::Json doc = base::ParseJSON(*text, &ok);
  if (!ok || !doc.is_object()) return;
  decodeMap(doc, "session", s.Session);
  decodeMap(doc, "global", s.Global);
}

std::string encodeStore(const OptionMaps& s) {
  base::Json doc = base::Json::object();
  doc["session"] = base::Json::object();
  doc["global"] = base::Json::object();
  for (const auto& [k, v] : s.Session) doc["session"][k] = v;
  for (const auto& [k, v] : s.Global) doc["global"][k] = v;
  return base::WriteJSON(doc);
}

}  // namespace

std::string optFile() { return paths::in({"tmux-options.json"}); }

OptionMaps& OptionStore::maps() {
  if (!loaded_) {
    loaded_ = std::make_unique<OptionMaps>();
    std::lock_guard lock(storeMutex());
    loadStoreFile(*loaded_);
  }
  return *loaded_;
}

base::Status OptionStore::change(const std::function<base::Status(OptionMaps&)>& change) {
  std::lock_guard lock(storeMutex());
  if (auto st = paths::MakeDirs(paths::DataDir()); !st) return st;
  auto held = lockFile(optFile() + ".lock");
  if (!held) return base::Fail(held.error());
  OptionMaps fresh;
  loadStoreFile(fresh);
  if (auto st = change(fresh); !st) return st;
  if (auto st = replaceFile(optFile(), encodeStore(fresh)); !st) return st;
  loaded_ = std::make_unique<OptionMaps>(std::move(fresh));
  return {};
}

}  // namespace halvorn::shims
