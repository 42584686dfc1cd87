// The per-session verbs, and what their files share: the branch verbs' target and name rules,
// and the review verb.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/login.h"
#include "base/error.h"
#include "base/json.h"
#include "sessions/bodies.h"
#include "sessions/records.h"

namespace halvorn::sessions {

struct Parts;

// Carries out `verb` on the session `id`: the reply object, or an engine error.
base::Result<base::Json> Command(Parts& p, std::string_view id, std::string_view verb,
                                 const VerbBody& body);
// A background "resume" of the session with `message`.
void BackgroundResume(Parts& p, const std::string& id, const std::string& message);
// Kills the session's window when it is still the session's own; a failure is ignored.
void KillOwnWindow(Parts& p, const Session& s);

// The branch a merge or pull request goes into: `into` when non-empty, else (with
// `withCurrentMerge`) the current merge's target, else the parent branch, else "main".
std::string mergeTarget(const Session& s, const std::string& into, bool withCurrentMerge);
// The session's branch and then `target` must be names git cannot read as options.
base::Status checkBranchNames(const Session& s, std::string_view target);

base::Result<base::Json> reviewVerb(Parts& p, const Session& s, const VerbBody& body);
// The verbs' message asking an agent to address review comments.
std::string ReviewMessage(const std::vector<ReviewComment>& comments);
// A sign-in failure as an engine error with its status; one without an HTTP status is a 500.
std::optional<base::Error> loginErr(const std::optional<agents::LoginError>& err);

// The verbs Command knows, in table order.
std::vector<std::string_view> VerbNames();

}  // namespace halvorn::sessions
