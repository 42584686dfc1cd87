#include "agents/agents.h"
#include "base/base64.h"
#include "base/strings.h"
#include "hostexec/hostexec.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "sessions/agenttool.h"
#include "sessions/approvals.h"
#include "sessions/bodies.h"
#include "sessions/files.h"
#include "sessions/launcher.h"
#include "sessions/pathname.h"
#include "sessions/titles.h"
#include "vpath/vpath.h"
#include "worktrees/scripts.h"

namespace halvorn::sessions {
namespace {

constexpr std::string_view kNotInstalled =
    "{} isn't installed on this machine. Install it from Agents in the Tandrel Halvorn menu.";
constexpr std::string_view kNoGitBash =
    "Git for Windows isn't installed on this machine, so commands can't run here. Install it "
    "(winget install --id Git.Git -e) and try again.";
// Where staged attachments are, as agents and remote callers name them.
constexpr std::string_view kVirtualDrops = "/home/ubuntu/.tandrel/drops/";
// Attachments are the user's own files, often private ones: readable by the user alone.
constexpr unsigned kDropFileMode = 0600;
constexpr unsigned kDropFolderMode = 0700;

// The shell a shell window runs when there is no bash.
#ifdef _WIN32
const std::vector<std::string> kFallbackShell{"powershell.exe", "-NoLogo"};
#else
const std::vector<std::string> kFallbackShell{"/bin/sh", "-i"};
#endif

std::optional<agents::Spec> catalogueRow(std::string_view tool) {
  for (auto& spec : agents::All()) {
    if (spec.ID == tool) return spec;
  }
  return std::nullopt;
}

std::string displayName(std::string_view tool) {
  auto row = catalogueRow(tool);
  return row ? row->Name : std::string(tool);
}

}  // namespace

base::Result<std::string> CloneFolder(std::string_view url) {
  std::string name = url.empty() ? "." : lastElement(base::ReplaceAll(url, "\\", "/"), "/");
  if (name.size() > 3 && name.ends_with(".git")) name.resize(name.size() - 4);
  // git would read a leading "-" as an option, and these names leave the folder the agent is
  // meant to start in.
  if (url.starts_with("-") || name.empty() || name == "." || name == "..") {
    return base::Fail(Errorf(400, "Not a repository address to clone: {}", url));
  }
  return name;
}

base::Result<Engine::Started> Launcher::Start(const StartBody& b) {
  const std::string& tool = b.Tool;
  const std::string& cloneURL = b.CloneURL;
  if (!KnownTool(tool)) return base::Fail(Errorf(400, "unknown agent {}", tool));
  auto row = catalogueRow(tool);
  if (agents::IsKnownMissing(tool)) {
    std::string name = row ? row->Name : std::string(tool);
    if (row && !row->Unavailable.empty()) {
      return base::Fail(Errorf(400, "{}: {}.", name, row->Unavailable));
    }
    return base::Fail(Errorf(400, fmt::runtime(kNotInstalled), name));
  }

  const vpath::Mapper& m = vpath::Default();
  auto real = m.ToReal(b.Cwd);
  if (!real) return base::Fail(Errorf(400, "{}", real.error().Message()));
  auto virt = m.ToVirtual(*real);
  if (!virt) return base::Fail(Errorf(400, "{}", virt.error().Message()));
  if (auto st = vpath::CheckCwd(*virt); !st) {
    return base::Fail(Errorf(400, "{}: {}", *virt, st.error().Message()));
  }
  if (!cloneURL.empty()) {
    if (auto name = CloneFolder(cloneURL); !name) return base::Fail(name.error());
    makeDirs(*real, 0755);
  } else if (!isFolder(*real)) {
    return base::Fail(Errorf(400, "No folder {} on this machine", *virt));
  }

  std::string text = b.Message;
  std::vector<std::string> staged = Stage(b.Attachments);
  if (!staged.empty()) {
    if (!text.empty()) text += "\n\n";
    text += base::Join(staged, "\n");
  }

  std::string id = NewUUID();
  std::string title = Title(text, tool, *virt);
  auto argv = Launch(tool, text.empty() ? std::nullopt : std::optional<std::string>(text),
                     std::nullopt, cloneURL, b.ExtraArgs);
  if (!argv) return base::Fail(argv.error());
  auto index = NewWindow(*virt, tool, {{"@display", title}, {"@tandrel_session", id}}, *argv, "");
  if (!index) return base::Fail(Errorf(500, "Couldn't open a window: {}", index.error()));

  Session s = Record(id, tool, title, *virt, b.Message, *index);
  if (!cloneURL.empty()) s.CloneURL = cloneURL;
  store_.Put(s);
  logx::Printf("sessions: started {} {} in window {} ({})", tool, id, *index, *virt);
  return Engine::Started{id, *index};
}

std::vector<std::string> Launcher::Stage(const std::vector<Attachment>& attachments) {
  if (attachments.empty()) return {};
  // The product folder is narrowed before anything is made in it, the drops made private.
  (void)paths::MakePrivateDir(paths::TandrelHome());
  const std::string drops = paths::DropsDir();
  (void)paths::MakePrivateDir(drops);
  const std::string stamp = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count());
  std::vector<std::string> out;
  for (size_t i = 0; i < attachments.size(); ++i) {
    const Attachment& a = attachments[i];
    std::string name = lastElement(base::ReplaceAll(a.Name, "\\", "/"), "/");
    if (name.empty() || name == "." || name == "/") continue;
    auto bytes = base::Base64Decode(a.Data);
    if (!bytes) continue;
    std::string saved = stamp + "_" + std::to_string(i) + "_" + name;
    std::string path = drops + "/" + saved;
    if (a.Folder) {
      std::string archive = path + ".tar";
      if (!writeFile(archive, *bytes, kDropFileMode)) continue;
      makeDirs(path, kDropFolderMode);
      (void)hostexec::Untar(archive, path, hostexec::UntarAccess::kOwnerOnly);
      removeFile(archive);
    } else if (!writeFile(path, *bytes, kDropFileMode)) {
      continue;
    }
    out.push_back(std::string(kVirtualDrops) + saved);
  }
  return out;
}

base::Result<std::vector<std::string>> Launcher::Launch(std::string_view tool,
                                                        const std::optional<std::string>& message,
                                                        const std::optional<std::string>& resume,
                                                        std::string_view cloneURL,
                                                        const std::vector<std::string>& extraArgs) {
  auto command = agents::Command(tool);
  if (!command) return base::Fail(Errorf(400, fmt::runtime(kNotInstalled), displayName(tool)));
  std::vector<std::string> argv = std::move(*command);
  if (tool == "codex") {
    for (auto& f : CodexMCPFlags()) argv.push_back(std::move(f));
    if (resume) {
      argv.push_back("resume");
      argv.push_back(resume->empty() ? "--last" : *resume);
    }
  } else if (tool == "claude") {
    argv.push_back("--settings");
    argv.push_back(paths::ClaudeSettings());
    argv.push_back("--mcp-config=" + paths::ClaudeMCPConfig());
    if (resume && resume->empty()) {
      argv.push_back("--continue");
    } else if (resume) {
      argv.push_back("--resume");
      argv.push_back(*resume);
    }
  }
  for (auto& f : ApprovalFlags(tool)) argv.push_back(std::move(f));
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  if (message) argv.push_back(vpath::Default().MapTextToReal(*message));
  if (cloneURL.empty()) return argv;

  auto shell = hostexec::FindShell();
  if (!shell) return base::Fail(Errorf(400, "{}", kNoGitBash));
  auto folder = CloneFolder(cloneURL);
  if (!folder) return base::Fail(folder.error());
  std::vector<std::string> quoted;
  for (const auto& a : argv) quoted.push_back(worktrees::ShellQuote(a));
  std::string script = "git clone -- " + worktrees::ShellQuote(cloneURL) + " " +
                       worktrees::ShellQuote(*folder) + " && cd -- " +
                       worktrees::ShellQuote(*folder) + " && exec " + base::Join(quoted, " ");
  return std::vector<std::string>{shell->Bash, "--noprofile", "--norc", "-c", script};
}

base::Result<int64_t> Launcher::NewWindow(std::string_view folder, const std::string& name,
                                          const panes::OptionMap& options,
                                          const std::vector<std::string>& argv,
                                          const std::string& cmdline) {
  auto real = vpath::Default().ToReal(folder);
  if (!real) return base::Fail(real.error());
  panes::NewWindowRequest req;
  req.Name = name;
  req.Argv = argv;
  req.Cmdline = cmdline;
  req.Cwd = *real;
  req.Env = hostexec::AgentEnv();
  req.Options = options;
  auto w = panes_.Ask<panes::Window>([&](panes::Client& c) { return c.NewWindow(req); });
  if (!w) {
    logx::Printf("panes: new-window failed: {}", w.error());
    return base::Fail(w.error());
  }
  return w->Index;
}

base::Status Launcher::NewShell() {
  auto shell = hostexec::FindShell();
  panes::NewWindowRequest req;
  req.Name = "shell";
  req.Argv = shell ? std::vector<std::string>{shell->Bash, "--login", "-i"} : kFallbackShell;
  req.Cwd = paths::Home();
  req.Env = hostexec::EnvSet(hostexec::AgentEnv(), "PATH",
                             hostexec::EnvGet(hostexec::CommandEnv(), "PATH"));
  auto w = panes_.Ask<panes::Window>([&](panes::Client& c) { return c.NewWindow(req); });
  if (!w) return base::Fail(w.error());
  return {};
}

base::Result<Change> Launcher::Relaunch(const Session& s, const std::optional<std::string>& message,
                                        const std::optional<std::string>& resume) {
  auto argv = Launch(s.Tool, message, resume, "", {});
  if (!argv) return base::Fail(argv.error());
  // A cloned repository's agent ran in the clone, inside the stored folder.
  std::string folder = s.Cwd;
  if (s.CloneURL) {
    if (auto name = CloneFolder(*s.CloneURL)) {
      std::string clone = s.Cwd.ends_with("/") ? s.Cwd + *name : s.Cwd + "/" + *name;
      auto real = vpath::Default().ToReal(clone);
      if (real && isFolder(*real)) folder = clone;
    }
  }
  auto index =
      NewWindow(folder, s.Tool, {{"@display", s.Title}, {"@tandrel_session", s.ID}}, *argv, "");
  if (!index) return base::Fail(Errorf(500, "Couldn't open a window: {}", index.error()));
  return [index = *index, title = s.Title, now = Now()](Session& r) {
    r.WindowIndex = index;
    r.LaunchDisplay = title;
    r.LaunchingSince = now;
    r.ResumedAt = now;
    r.EndedAt.reset();
  };
}

Session Launcher::Record(const std::string& id, std::string_view tool, const std::string& title,
                         const std::string& cwd, std::string_view message, int64_t index) const {
  Session s;
  s.ID = id;
  s.ProfileID = hostID_;
  s.Tool = tool;
  s.Title = title;
  s.Cwd = cwd;
  s.CreatedAt = Now();
  if (!message.empty()) s.OpeningMessage = std::string(message);
  s.WindowIndex = index;
  s.LaunchingSince = Now();
  s.LaunchDisplay = title;
  return s;
}

}  // namespace halvorn::sessions
