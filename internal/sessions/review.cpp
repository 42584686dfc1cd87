// Review comments on a session's changes: adding, removing, marking files viewed, and sending the
// unsent ones to the agent as one message.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "sessions/bodies.h"
#include "sessions/parts.h"
#include "sessions/verbs.h"

namespace halvorn::sessions {
namespace {

base::Result<base::Json> addComment(Parts& p, const Session& s, const VerbBody& body) {
  std::string text(base::TrimUnicodeSpace(body.Text));
  if (text.empty()) return base::Fail(Errorf(400, "text required"));
  ReviewComment c;
  c.ID = NewUUID();
  c.Text = std::move(text);
  c.File = body.File;
  c.Line = body.Line;
  c.CreatedAt = Now();
  p.store.Update(s.ID, [&](Session& r) { r.ReviewComments.push_back(c); });
  return base::Json{{"ok", true}};
}

base::Result<base::Json> removeComment(Parts& p, const Session& s, const VerbBody& body) {
  std::string id = ParseUUID(body.Comment);
  if (id.empty()) return base::Fail(Errorf(400, "comment required"));
  p.store.Update(s.ID, [&](Session& r) {
    std::erase_if(r.ReviewComments,
                  [&](const ReviewComment& c) { return base::ToUpperASCII(c.ID) == id; });
  });
  return base::Json{{"ok", true}};
}

base::Result<base::Json> markViewed(Parts& p, const Session& s, const VerbBody& body) {
  if (!body.Path) return base::Fail(Errorf(400, "path required"));
  p.store.Update(s.ID, [&](Session& r) {
    if (body.Fingerprint) {
      r.ReviewViewed[*body.Path] = *body.Fingerprint;
    } else {
      r.ReviewViewed.erase(*body.Path);
    }
  });
  return base::Json{{"ok", true}};
}

base::Result<base::Json> sendComments(Parts& p, const Session& s) {
  std::vector<ReviewComment> unsent;
  for (const auto& c : s.ReviewComments) {
    if (!c.SentAt) unsent.push_back(c);
  }
  if (unsent.empty()) return base::Json{{"ok", true}, {"sent", 0}};
  std::set<std::string> ids;
  for (const auto& c : unsent) ids.insert(c.ID);
  p.store.Update(s.ID, [&, now = Now()](Session& r) {
    for (auto& c : r.ReviewComments) {
      if (!c.SentAt && ids.contains(c.ID)) c.SentAt = now;
    }
  });
  BackgroundResume(p, s.ID, ReviewMessage(unsent));
  return base::Json{{"ok", true}, {"sent", unsent.size()}};
}

}  // namespace

base::Result<base::Json> reviewVerb(Parts& p, const Session& s, const VerbBody& b) {
  if (b.Op == "add") return addComment(p, s, b);
  if (b.Op == "remove") return removeComment(p, s, b);
  if (b.Op == "viewed") return markViewed(p, s, b);
  if (b.Op == "send") return sendComments(p, s);
  return base::Fail(Errorf(400, "op must be add, remove, viewed or send"));
}

std::string ReviewMessage(const std::vector<ReviewComment>& comments) {
  std::string out =
      comments.size() == 1
          ? "A review comment on your changes — address it, then reply briefly with what you "
            "changed:"
          : "Review comments on your changes — address each one, then reply briefly with what "
            "you changed:";
  out += "\n";
  for (size_t i = 0; i < comments.size(); ++i) {
    const ReviewComment& c = comments[i];
    std::string place;
    if (c.File && c.Line) {
      place = fmt::format("`{}` line {}: ", *c.File, *c.Line);
    } else if (c.File) {
      place = fmt::format("`{}`: ", *c.File);
    }
    out += fmt::format("\n{}. {}{}", i + 1, place, c.Text);
  }
  return out;
}

}  // namespace halvorn::sessions
