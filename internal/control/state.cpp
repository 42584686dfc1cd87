#include <chrono>

#include "control/api.h"
#include "hostexec/hostexec.h"
#include "sysinfo/sysinfo.h"
#include "vpath/vpath.h"

namespace halvorn::control {
namespace {

constexpr std::string_view kHostKind = "agent-host";
constexpr std::string_view kAccent = "#5E8BDE";
constexpr int kHostAPI = 2;
constexpr uint64_t kGiB = uint64_t{1} << 30;

std::string_view machineState(const sessions::Picture& p) {
  return p.PanesUp ? "running" : "booting";
}

std::string agentStatus(const sessions::Window& w, const sessions::Picture& p) {
  auto prompt = p.Prompts.find(w.Index);
  if (prompt != p.Prompts.end() && prompt->second) return "needsInput";
  if (w.Status == "working" || w.Status == "done" || w.Status == "needsInput") return w.Status;
  return "done";
}

base::Json tabEntry(const sessions::Window& w, const sessions::Picture& p) {
  base::Json tab = {{"index", w.Index}, {"title", w.Title()}, {"active", w.Active}, {"cwd", w.Cwd}};
  if (!w.Worktree.empty()) {
    tab["isWorktree"] = true;
    tab["worktreeBranch"] = w.Worktree;
    if (!w.ParentBranch.empty()) tab["parentBranch"] = w.ParentBranch;
    if (!w.RootRepo.empty()) tab["rootRepo"] = w.RootRepo;
  }
  auto agent = p.Agents.find(w.Index);
  if (agent != p.Agents.end()) {
    tab["agentStatus"] = agentStatus(w, p);
    base::Json a = {
        {"tool", agent->second.Tool},
        {"pid", agent->second.PID},
        {"startedAt", std::chrono::duration_cast<std::chrono::seconds>(
                          agent->second.StartedAt.time_since_epoch())
                          .count()},
        {"alive", w.Alive},
    };
    if (!w.Alive && w.ExitCode) a["exitCode"] = *w.ExitCode;
    tab["agent"] = std::move(a);
  }
  return tab;
}

}  // namespace

namespace {

base::Json workspaceWith(const std::string& hostID, const std::string& name,
                         const sessions::Picture& p) {
  return {
      {"id", hostID},
      {"name", name},
      {"accentHex", kAccent},
      {"color", "blue"},
      {"tool", "claude"},
      {"authMode", "subscription"},
      {"state", machineState(p)},
      {"compromised", false},
      {"memoryGB", sysinfo::memoryBytes() / kGiB},
      {"cpuCount", sysinfo::CPUCount()},
      {"diskAllocatedBytes", 0},
      {"diskCapacityBytes", 0},
      {"hostKind", kHostKind},
  };
}

base::Json vmWith(const std::string& hostID, const std::string& name, int64_t uptime,
                  const sessions::Picture& p) {
  base::Json tabs = base::Json::array();
  for (const auto& w : p.Windows) tabs.push_back(tabEntry(w, p));
  return {
      {"id", hostID},
      {"name", name},
      {"state", machineState(p)},
      {"accentHex", kAccent},
      {"kubeClusterID", ""},
      {"ip", ""},
      {"uptimeSeconds", uptime},
      {"bootedAt", sysinfo::BootedAt()},
      {"mounts", base::Json::array()},
      {"tabs", std::move(tabs)},
      {"hostKind", kHostKind},
      {"home", vpath::kVirtualHome},
  };
}

}  // namespace

base::Json API::workspaceEntry(const sessions::Picture& p) {
  return workspaceWith(Engine->HostID, MachineName(), p);
}

base::Json API::vmEntry(const sessions::Picture& p) {
  return vmWith(Engine->HostID, MachineName(), sysinfo::UptimeSeconds(), p);
}

base::Json API::stateDocument(const sessions::Picture& p, base::Json cells, const std::string& name,
                              bool shell, int64_t uptime) {
  return {
      {"version", 1},
      {"supportsPush", false},
      {"hostKind", kHostKind},
      {"hostOS", kHostOS},
      {"hostAPI", kHostAPI},
      {"workspaces", base::Json::array({workspaceWith(Engine->HostID, name, p)})},
      {"vms", base::Json::array({vmWith(Engine->HostID, name, uptime, p)})},
      {"agentSessions", base::ToJson(p.Sessions)},
      {"gridLayout", {{"cells", std::move(cells)}}},
      {"automations", {{"automations", base::Json::array()}, {"runs", base::Json::array()}}},
      {"tasks", {{"tasks", base::Json::array()}}},
      {"pendingPrompts", base::Json::array()},
      {"subscriptions", base::Json::object()},
      {"shell", shell ? "ok" : "missing"},
  };
}

base::Json API::State() {
  sessions::Picture p = Engine->Snapshot();
  base::Json cells = GridCells();
  return stateDocument(p, std::move(cells), MachineName(), hostexec::FindShell().has_value(),
                       sysinfo::UptimeSeconds());
}

std::string API::StateBody() {
  // The picture first, then the grid, as State takes them; nothing is held while building.
  const sessions::SharedPicture shared = Engine->SharedSnapshot();
  StateInputs inputs{shared.Generation, gridGeneration(), MachineName(),
                     hostexec::FindShell().has_value(), sysinfo::memoryBytes() / kGiB};
  return state_.Get(inputs, sysinfo::UptimeSeconds(), [&] {
    StateInputs from = inputs;
    base::Json cells;
    {
      std::lock_guard lock(gridMu_);
      cells = grid_;
      from.Grid = gridGeneration_;
    }
    return std::pair{
        base::WriteJSON(stateDocument(*shared.Pic, std::move(cells), from.Name, from.Shell, 0)),
        from};
  });
}

}  // namespace halvorn::control
