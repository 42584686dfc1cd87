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

base::Json API::workspaceEntry(const sessions::Picture& p) {
  return {
      {"id", Engine->HostID},
      {"name", MachineName()},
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

base::Json API::vmEntry(const sessions::Picture& p) {
  base::Json tabs = base::Json::array();
  for (const auto& w : p.Windows) tabs.push_back(tabEntry(w, p));
  return {
      {"id", Engine->HostID},
      {"name", MachineName()},
      {"state", machineState(p)},
      {"accentHex", kAccent},
      {"kubeClusterID", ""},
      {"ip", ""},
      {"uptimeSeconds", sysinfo::UptimeSeconds()},
      {"bootedAt", sysinfo::BootedAt()},
      {"mounts", base::Json::array()},
      {"tabs", std::move(tabs)},
      {"hostKind", kHostKind},
      {"home", vpath::kVirtualHome},
  };
}

base::Json API::State() {
  sessions::Picture p = Engine->Snapshot();
  base::Json cells = gridCells();
  return {
      {"version", 1},
      {"supportsPush", false},
      {"hostKind", kHostKind},
      {"hostOS", kHostOS},
      {"hostAPI", kHostAPI},
      {"workspaces", base::Json::array({workspaceEntry(p)})},
      {"vms", base::Json::array({vmEntry(p)})},
      {"agentSessions", base::ToJson(p.Sessions)},
      {"gridLayout", {{"cells", std::move(cells)}}},
      {"automations", {{"automations", base::Json::array()}, {"runs", base::Json::array()}}},
      {"tasks", {{"tasks", base::Json::array()}}},
      {"pendingPrompts", base::Json::array()},
      {"subscriptions", base::Json::object()},
      {"shell", hostexec::FindShell() ? "ok" : "missing"},
  };
}

}  // namespace halvorn::control
