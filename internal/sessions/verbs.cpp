// The per-session verbs. Each verb decides on its copy of the record and applies its changes
// through the store's Update, so a field that reconciliation, the branch loop or another verb
// set meanwhile survives.
#include "sessions/verbs.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "logx/logx.h"
#include "sessions/bodies.h"
#include "sessions/parts.h"

namespace halvorn::sessions {
namespace {

// The keys verb sends at most this many keys, 300 ms apart, so one request stays short.
constexpr size_t kMaxKeys = 12;
// A worktree named after its message takes this many of its words.
constexpr size_t kNameWords = 6;

base::Json ok() { return {{"ok", true}}; }

bool live(const Session& s) { return s.WindowIndex.has_value(); }

std::string trimmed(std::string_view s) { return std::string(base::TrimUnicodeSpace(s)); }

// The text typed into a live session's window in the background, guarded by its id.
void typeLater(Parts& p, const Session& s, const std::string& text) {
  p.tasks.Go([&p, index = *s.WindowIndex, text, id = s.ID] {
    (void)p.typist.TypeWithPatience(index, text, typing::kVerbPatience, true, id);
  });
}

// Closes the window and applies `change`; the record changes whatever became of the kill.
base::Result<base::Json> killThen(Parts& p, const Session& s, const Change& change) {
  KillOwnWindow(p, s);
  p.store.Update(s.ID, change);
  return ok();
}

base::Result<base::Json> keysVerb(Parts& p, const Session& s, const VerbBody& body) {
  const std::vector<std::string>& keys = body.Keys;
  if (!live(s) || keys.empty() || keys.size() > kMaxKeys) {
    return base::Fail(Errorf(400, "keys required on a live session"));
  }
  p.tasks.Go([&p, index = *s.WindowIndex, keys, id = s.ID] { p.typist.SendKeys(index, keys, id); });
  return ok();
}

base::Result<base::Json> resume(Parts& p, const Session& s, const std::string& message) {
  Change change = [](Session& r) { r.ArchivedAt.reset(); };
  if (!live(s)) {
    auto started = p.launcher.Relaunch(s, message.empty() ? std::nullopt : std::optional(message),
                                       s.AgentTranscriptID.value_or(""));
    if (!started) return base::Fail(started.error());
    change = [then = std::move(*started)](Session& r) {
      then(r);
      r.ArchivedAt.reset();
    };
  } else if (!message.empty()) {
    typeLater(p, s, message);
  }
  p.store.Update(s.ID, change);
  return ok();
}

base::Result<base::Json> resumeVerb(Parts& p, const Session& s, const VerbBody& body) {
  return resume(p, s, body.Message);
}

base::Result<base::Json> sendVerb(Parts& p, const Session& s, const VerbBody& body) {
  const std::string& text = body.Text;
  if (text.empty()) return base::Fail(Errorf(400, "text required"));
  if (!live(s)) return resume(p, s, text);
  typeLater(p, s, text);
  return ok();
}

base::Result<base::Json> restartVerb(Parts& p, const Session& s, const VerbBody&) {
  KillOwnWindow(p, s);
  std::optional<std::string> message, resume;
  if (s.AgentTranscriptID && !s.AgentTranscriptID->empty()) {
    resume = s.AgentTranscriptID;
  } else {
    message = s.OpeningMessage;
  }
  auto started = p.launcher.Relaunch(s, message, resume);
  if (!started) return base::Fail(started.error());
  p.store.Update(s.ID, [&](Session& r) {
    (*started)(r);
    r.ArchivedAt.reset();
  });
  return ok();
}

base::Result<base::Json> closeVerb(Parts& p, const Session& s, const VerbBody&) {
  return killThen(p, s, [now = Now()](Session& r) {
    r.WindowIndex.reset();
    r.AgentAlive = false;
    r.EndedAt = now;
  });
}

base::Result<base::Json> archiveVerb(Parts& p, const Session& s, const VerbBody&) {
  return killThen(p, s, [now = Now()](Session& r) {
    r.WindowIndex.reset();
    r.AgentAlive = false;
    if (!r.EndedAt) r.EndedAt = now;
    r.ArchivedAt = now;
  });
}

base::Result<base::Json> unarchiveVerb(Parts& p, const Session& s, const VerbBody&) {
  p.store.Update(s.ID, [](Session& r) { r.ArchivedAt.reset(); });
  return ok();
}

base::Result<base::Json> deleteVerb(Parts& p, const Session& s, const VerbBody&) {
  return killThen(p, s, [now = Now()](Session& r) {
    r.WindowIndex.reset();
    r.DeletedAt = now;
  });
}

base::Result<base::Json> forgetVerb(Parts& p, const Session& s, const VerbBody&) {
  KillOwnWindow(p, s);
  p.store.Forget(s.ID);
  return ok();
}

base::Result<base::Json> renameVerb(Parts& p, const Session& s, const VerbBody& body) {
  const std::string title = trimmed(body.Title);
  if (title.empty()) return base::Fail(Errorf(400, "title required"));
  if (live(s)) (void)p.panes.SetOption(*s.WindowIndex, "@display", title);
  p.store.Update(s.ID, [&](Session& r) {
    r.Title = title;
    r.LaunchDisplay = title;
    r.UserTitled = true;
  });
  return ok();
}

base::Result<base::Json> nicknameVerb(Parts& p, const Session& s, const VerbBody& body) {
  std::string name = trimmed(body.Nickname);
  const size_t first = name.find_first_not_of('@');
  name =
      first == std::string::npos ? "" : name.substr(first, name.find_last_not_of('@') - first + 1);
  p.store.Update(s.ID, [&](Session& r) {
    if (name.empty()) {
      r.Nickname.reset();
    } else {
      r.Nickname = name;
    }
  });
  return ok();
}

base::Result<base::Json> loginReply(std::expected<base::Json, agents::LoginError> r) {
  if (!r) return base::Fail(*loginErr(r.error()));
  return std::move(*r);
}

base::Result<base::Json> signinVerb(Parts&, const Session& s, const VerbBody&) {
  return loginReply(agents::StartLogin(s.Tool));
}

base::Result<base::Json> signinCodeVerb(Parts&, const Session& s, const VerbBody& body) {
  return loginReply(agents::SubmitCode(s.Tool, body.Code));
}

base::Result<base::Json> signinStateVerb(Parts&, const Session& s, const VerbBody&) {
  return agents::LoginState(s.Tool);
}

base::Result<base::Json> signinCancelVerb(Parts&, const Session& s, const VerbBody&) {
  agents::Cancel(s.Tool, "");
  return agents::LoginState(s.Tool);
}

base::Result<base::Json> worktreeVerb(Parts& p, const Session& s, const VerbBody& b) {
  std::string name = trimmed(b.Name);
  if (name.empty()) {
    auto words = base::Fields(b.Message);
    if (words.size() > kNameWords) words.resize(kNameWords);
    name = words.empty() ? "branch" : base::Join(words, " ");
  }
  const std::string& tool = b.Tool.empty() ? s.Tool : b.Tool;
  auto started = p.branches.StartWorktree(name, tool, b.Message, b.InitGit, s, b.Base);
  if (!started) return base::Fail(started.error());
  return base::Json{{"ok", true}, {"id", started->ID}, {"window", started->Window}};
}

base::Result<base::Json> branchPRVerb(Parts& p, const Session& s, const VerbBody& body) {
  if (!s.WorktreeBranch) return base::Fail(Errorf(400, "not a branch session"));
  const std::string target = mergeTarget(s, body.Into, false);
  if (auto st = checkBranchNames(s, target); !st) return base::Fail(st.error());
  BackgroundResume(p, s.ID, worktrees::PullRequestPrompt(*s.WorktreeBranch, target));
  return ok();
}

base::Result<base::Json> branchMergeVerb(Parts& p, const Session& s, const VerbBody& b) {
  if (!s.WorktreeBranch) return base::Fail(Errorf(400, "not a branch session"));
  const std::string target = mergeTarget(s, b.Into, true);
  if (auto st = checkBranchNames(s, target); !st) return base::Fail(st.error());
  BranchMerge m;
  m.Target = target;
  m.Squash = b.Squash;
  m.RemoveAfter = b.RemoveAfter;
  m.StartedAt = Now();
  m.Phase = "merging";
  if (s.BranchMerge) m.AskedBy = s.BranchMerge->AskedBy;
  p.branches.MergeStarting(s.ID);
  p.store.Update(s.ID, [&](Session& r) {
    // A request that arrived meanwhile names the session to tell.
    if (!m.AskedBy && r.BranchMerge) m.AskedBy = r.BranchMerge->AskedBy;
    r.BranchMerge = m;
  });
  Session copy = s;
  copy.BranchMerge = m;
  p.tasks.Go([&p, copy] { p.branches.Merge(copy); });
  return ok();
}

bool mergeUnderWay(const Session& s) {
  return s.BranchMerge &&
         (s.BranchMerge->Phase == "merging" || s.BranchMerge->Phase == "conflicts");
}

base::Result<base::Json> branchRequestVerb(Parts& p, const Session& s, const VerbBody& b) {
  if (!s.WorktreeBranch) return base::Fail(Errorf(400, "not a branch session"));
  if (mergeUnderWay(s)) return base::Fail(Errorf(400, "a merge is already under way"));
  const std::string target = mergeTarget(s, b.Into, false);
  if (auto st = checkBranchNames(s, target); !st) return base::Fail(st.error());
  BranchMerge m;
  m.Target = target;
  m.Squash = b.Squash;
  m.RemoveAfter = true;
  m.StartedAt = Now();
  m.Phase = "requested";
  if (std::string asker = ParseUUID(b.AskedBy); !asker.empty()) m.AskedBy = asker;
  p.store.Update(s.ID, [&](Session& r) { r.BranchMerge = m; });
  return ok();
}

base::Result<base::Json> branchDeclineVerb(Parts& p, const Session& s, const VerbBody&) {
  if (!s.BranchMerge || s.BranchMerge->Phase != "requested") return ok();
  std::string tell = s.ID;
  if (s.BranchMerge->AskedBy && p.store.Get(*s.BranchMerge->AskedBy))
    tell = *s.BranchMerge->AskedBy;
  p.store.Update(s.ID, [](Session& r) {
    if (r.BranchMerge && r.BranchMerge->Phase == "requested") r.BranchMerge.reset();
  });
  BackgroundResume(p, tell,
                   "The user declined merging '" + s.WorktreeBranch.value_or("") + "' into '" +
                       s.BranchMerge->Target +
                       "' for now. Don't ask again unless they bring it up.");
  return ok();
}

base::Result<base::Json> branchDiscardVerb(Parts& p, const Session& s, const VerbBody&) {
  if (!s.WorktreeBranch) return base::Fail(Errorf(400, "not a branch session"));
  KillOwnWindow(p, s);
  if (s.BranchRoot) {
    p.tasks.Go([&p, root = *s.BranchRoot, branch = *s.WorktreeBranch] {
      p.branches.Git().Remove(root, branch);
    });
  }
  p.store.Update(s.ID, [now = Now()](Session& r) {
    r.WindowIndex.reset();
    r.DeletedAt = now;
  });
  return ok();
}

base::Result<base::Json> branchKeepVerb(Parts&, const Session&, const VerbBody&) { return ok(); }

base::Result<base::Json> delegationLinkVerb(Parts& p, const Session& s, const VerbBody& b) {
  auto idOf = [](const std::string& text) -> std::optional<std::string> {
    std::string id = ParseUUID(text);
    return id.empty() ? std::nullopt : std::optional(id);
  };
  p.store.Update(s.ID,
                 [parent = idOf(b.ParentSessionID), delegation = idOf(b.DelegationID)](Session& r) {
                   r.ParentSessionID = parent;
                   r.DelegationID = delegation;
                 });
  return ok();
}

using Verb = base::Result<base::Json> (*)(Parts&, const Session&, const VerbBody&);

constexpr std::pair<std::string_view, Verb> kVerbs[] = {
    {"keys", keysVerb},
    {"send", sendVerb},
    {"resume", resumeVerb},
    {"restart", restartVerb},
    {"close", closeVerb},
    {"archive", archiveVerb},
    {"unarchive", unarchiveVerb},
    {"delete", deleteVerb},
    {"forget", forgetVerb},
    {"rename", renameVerb},
    {"nickname", nicknameVerb},
    {"review", reviewVerb},
    {"signin", signinVerb},
    {"signin-code", signinCodeVerb},
    {"signin-state", signinStateVerb},
    {"signin-cancel", signinCancelVerb},
    {"worktree", worktreeVerb},
    {"branch-pr", branchPRVerb},
    {"branch-merge", branchMergeVerb},
    {"branch-request", branchRequestVerb},
    {"branch-decline", branchDeclineVerb},
    {"branch-discard", branchDiscardVerb},
    {"branch-keep", branchKeepVerb},
    {"delegation-link", delegationLinkVerb},
};

}  // namespace

std::string mergeTarget(const Session& s, const std::string& into, bool withCurrentMerge) {
  if (!into.empty()) return into;
  if (withCurrentMerge && s.BranchMerge) return s.BranchMerge->Target;
  if (s.BranchParent) return *s.BranchParent;
  return "main";
}

base::Status checkBranchNames(const Session& s, std::string_view target) {
  const std::string branch = s.WorktreeBranch.value_or("");
  for (std::string_view name : {std::string_view(branch), target}) {
    if (!worktrees::IsSafeBranchName(name)) {
      return base::Fail(Errorf(400,
                               "“{}” isn't a plain branch name — git would read it as an option. "
                               "Rename the branch, then retry.",
                               name));
    }
  }
  return {};
}

std::vector<std::string_view> VerbNames() {
  std::vector<std::string_view> out;
  for (const auto& [name, fn] : kVerbs) out.push_back(name);
  return out;
}

base::Result<base::Json> Command(Parts& p, std::string_view id, std::string_view verb,
                                 const VerbBody& body) {
  auto s = p.store.Get(id);
  if (!s) return base::Fail(Errorf(404, "unknown session"));
  for (const auto& [name, fn] : kVerbs) {
    if (name == verb) return fn(p, *s, body);
  }
  return base::Fail(Errorf(501, "{} isn't available on a native machine", verb));
}

std::optional<base::Error> loginErr(const std::optional<agents::LoginError>& err) {
  if (!err) return std::nullopt;
  if (err->Status < 400 || err->Status > 599) return Errorf(500, "{}", err->Message);
  return Errorf(err->Status, "{}", err->Message);
}

void KillOwnWindow(Parts& p, const Session& s) {
  if (!s.WindowIndex) return;
  if (!p.typist.BelongsTo(*s.WindowIndex, s.ID)) {
    logx::Printf("sessions: window {} is no longer {}'s — not closed", *s.WindowIndex, s.ID);
    return;
  }
  // The picture still lists the window: the next one is listed afresh, so a caller that
  // refreshes after the verb no longer sees it.
  if (p.panes.KillWindow(*s.WindowIndex)) p.store.MarkStale();
}

void BackgroundResume(Parts& p, const std::string& id, const std::string& message) {
  p.tasks.Go([&p, id, message] {
    auto r = Command(p, id, "resume", {.Message = message});
    if (!r) logx::Printf("sessions: couldn't deliver a message to {}: {}", id, r.error());
  });
}

}  // namespace halvorn::sessions
