// What the verbs' files share: the branch verbs' target and name rules, and the review verb.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sessions/sessions.h"

namespace halvorn::sessions {

// The branch a merge or pull request goes into: body "into" when non-empty, else (with
// `withCurrentMerge`) the current merge's target, else the parent branch, else "main".
std::string mergeTarget(const Session& s, const base::Json& body, bool withCurrentMerge);
// The session's branch and then `target` must be names git cannot read as options.
base::Status checkBranchNames(const Session& s, std::string_view target);

base::Result<base::Json> reviewVerb(Engine& e, const Session& s, const base::Json& body);

// The verbs Command knows, in table order.
std::vector<std::string_view> VerbNames();

}  // namespace halvorn::sessions
