// The status document and the windows list: what the tray and peers poll.
#include "daemon/halvorn_api.h"
#include "daemon/remote_keys.h"
#include "settings/settings.h"

namespace halvorn::daemon {

base::Json HalvornAPI::status() {
  base::Json ssh = {{"port", settings::SSHPortValue()}};
  if (!remote_->sshErr.empty()) {
    ssh["error"] = remote_->sshErr;
  } else {
    ssh["fingerprint"] = funcs_.hostKeyFingerprint();
  }
  base::Json doc = {
      {"version", kCurrentVersion},
      {"machineName", control::MachineName()},
      {"user", userName()},
      {"account", remote_->account->Status()},
      {"attach", machinelink::ToJson(remote_->linker->Status())},
      {"ssh", std::move(ssh)},
  };
  if (auto key = funcs_.clientKey(); key && !key->empty()) doc["clientKey"] = *key;
  // Only counts are read: the shared picture, not a copy of every record and window.
  const sessions::SharedPicture seen = engine_->SharedSnapshot();
  doc["panesUp"] = seen.Pic->PanesUp;
  doc["agentsRunning"] = seen.Pic->Agents.size();
  doc["windows"] = seen.Pic->Windows.size();
  return doc;
}

base::Json HalvornAPI::windowEntry(const sessions::Window& w, const sessions::Picture& seen) {
  base::Json e = {{"index", w.Index}, {"title", w.Title()}, {"cwd", w.Cwd}, {"status", w.Status}};
  if (auto a = seen.Agents.find(w.Index); a != seen.Agents.end()) e["agent"] = a->second.Tool;
  return e;
}

HalvornAPI::Reply HalvornAPI::windows(const base::Json&) {
  auto list = engine_->ListWindows();
  if (!list) {
    return {200, {{"windows", base::Json::array()}, {"error", list.error().Message()}}};
  }
  sessions::Picture seen = engine_->Snapshot();
  base::Json entries = base::Json::array();
  for (const auto& w : *list) entries.push_back(windowEntry(w, seen));
  return {200, {{"windows", std::move(entries)}}};
}

}  // namespace halvorn::daemon
