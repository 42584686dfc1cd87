#include "agents/registry.h"

#include <algorithm>

#include "agents/runner.h"
#include "hostexec/hostexec.h"
#include "logx/logx.h"
#include "paths/paths.h"

namespace halvorn::agents {
namespace {

constexpr std::string_view kStartingLine = "Starting\xE2\x80\xA6";

Phase state(std::string_view s, std::string line = "") {
  return Phase{std::string(s), "", "", std::move(line)};
}

std::optional<Spec> rowFor(std::string_view id) {
  for (Spec& s : All()) {
    if (s.ID == id) return std::move(s);
  }
  return std::nullopt;
}

}  // namespace

Registry::~Registry() {
  background_.Wait();
  if (batch_.joinable()) batch_.join();
}

Phase Registry::Detect(std::string_view id) {
  auto row = rowFor(id);
  if (row && !row->Unavailable.empty() && Find(id).empty()) {
    return state("unavailable", row->Unavailable);
  }
  auto argv = Command(id);
  if (!argv) return state("missing");
  std::vector<std::string> args(argv->begin() + 1, argv->end());
  args.push_back("--version");
  hostexec::EnvList env = hostexec::EnvSet(hostexec::AgentEnv(), "PATH", searchPath());
  // Whatever the program printed before failing or hanging still names its version.
  hostexec::ProcResult r =
      hostexec::RunProc(argv->front(), args, env, "", std::nullopt, limits_.probe);
  return Phase{"installed", VersionNumber(versionLine(r.Stdout)), Find(id), ""};
}

PhaseTable Registry::Scan() {
  hostexec::RefreshPath();
  PhaseTable found;
  std::mutex foundMu;  // guards found while the detections run
  {
    std::vector<std::jthread> tasks;
    for (const std::string& id : catalogueIDs()) {
      tasks.emplace_back([&, id] {
        Phase p = Detect(id);
        std::lock_guard lock(foundMu);
        found[id] = std::move(p);
      });
    }
  }
  std::lock_guard lock(mu_);
  mergeScan(phases_, found);
  scanned_ = true;
  return found;
}

PhaseTable Registry::Phases() {
  bool scanned;
  {
    std::lock_guard lock(mu_);
    scanned = scanned_;
  }
  if (!scanned) Scan();
  std::lock_guard lock(mu_);
  PhaseTable out;
  for (const std::string& id : catalogueIDs()) {
    auto it = phases_.find(id);
    out[id] = it == phases_.end() ? state("unknown") : it->second;
  }
  return out;
}

void Registry::startBackgroundScan() {
  background_.Go([this] { Scan(); });
}

bool Registry::IsKnownMissing(std::string_view id) {
  {
    std::lock_guard lock(mu_);
    auto it = phases_.find(std::string(id));
    if (it == phases_.end()) return false;
    if (it->second.State != "missing" && it->second.State != "unavailable") return false;
  }
  if (Find(id).empty()) return true;
  logx::Printf("agents: {} found on disk after a scan missed it; rescanning", id);
  startBackgroundScan();
  return false;
}

std::string Registry::Log(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = logs_.find(std::string(id));
  return it == logs_.end() ? "" : it->second;
}

base::Json Registry::InstallState() {
  // The flag is read first: the batch clears it only after writing its last phase, so a reply
  // that says idle never shows a phase of that batch still under way.
  bool busy;
  {
    std::lock_guard lock(mu_);
    busy = busy_;
  }
  PhaseTable phases = Phases();
  base::Json agents = base::Json::array();
  for (const Spec& s : All()) {
    agents.push_back(base::Json{{"spec", base::ToJson(s)}, {"phase", base::ToJson(phases[s.ID])}});
  }
  return base::Json{{"agents", std::move(agents)}, {"busy", busy}};
}

base::Status Registry::Install(const std::vector<std::string>& ids) {
  std::vector<Spec> rows;
  for (const std::string& id : ids) {
    auto row = rowFor(id);
    if (!row) return base::Failf("unknown agent {}", id);
    if (row->Install.empty())
      return base::Failf("{}: {}", row->Name, "Not available on Windows yet");
    rows.push_back(std::move(*row));
  }
  if (rows.empty()) return base::Failf("nothing to install");
  {
    std::lock_guard lock(mu_);
    if (busy_) return base::Failf("an install is already under way");
    busy_ = true;
    for (const Spec& row : rows) {
      phases_[row.ID] = state("queued");
      logs_[row.ID].clear();
    }
  }
  // Only the caller that set the busy flag gets here, and the last batch has cleared it.
  if (batch_.joinable()) batch_.join();
  batch_ = std::thread([this, rows = std::move(rows)]() mutable { installBatch(std::move(rows)); });
  return {};
}

bool Registry::Working() {
  std::lock_guard lock(mu_);
  return busy_ || background_.Running();
}

void Registry::installBatch(std::vector<Spec> rows) {
  for (const Spec& row : rows) installOne(row);
  std::lock_guard lock(mu_);
  busy_ = false;
}

void Registry::installOne(const Spec& row) {
  {
    std::lock_guard lock(mu_);
    phases_[row.ID] = state("installing", std::string(kStartingLine));
  }
  auto progress = [this, id = row.ID](std::string line) {
    std::lock_guard lock(mu_);
    logs_[id] += line + "\n";
    Phase& p = phases_[id];
    if (p.State == "installing") p = state("installing", std::move(line));
  };
  const Installer* installer = installerFor(row.ID);
  bool ok = installer != nullptr && runRowInstaller(*installer, "", installerEnv(), paths::Home(),
                                                    limits_.install, progress);
  logx::Printf("agents: {} installer {}", row.ID, ok ? "finished" : "failed");
  hostexec::RefreshPath();
  Phase found = Detect(row.ID);
  std::lock_guard lock(mu_);
  if (found.State == "installed") {
    phases_[row.ID] = std::move(found);
  } else {
    phases_[row.ID] = state("failed", failureReason(row.ID, ok, logs_[row.ID]));
  }
}

Registry& defaultRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace halvorn::agents
