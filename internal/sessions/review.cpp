// Review comments on a session's changes: adding, removing, marking files viewed, and sending the
// unsent ones to the agent as one message.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/jsonbody.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "sessions/parts.h"
#include "sessions/verbs.h"

namespace halvorn::sessions {
namespace {

base::Result<base::Json> addComment(Parts& p, const Session& s, const base::Json& body) {
  std::string text(base::TrimUnicodeSpace(base::bodyString(body, "text").value_or("")));
  if (text.empty()) return base::Fail(Errorf(400, "text required"));
  ReviewComment c;
  c.ID = NewUUID();
  c.Text = std::move(text);
  c.File = base::bodyString(body, "file");
  c.Line = base::bodyInt(body, "line");
  c.CreatedAt = Now();
  p.store.Update(s.ID, [&](Session& r) { r.ReviewComments.push_back(c); });
  return base::Json{{"ok", true}};
}

base::Result<base::Json> removeComment(Parts& p, const Session& s, const base::Json& body) {
  std::string id = ParseUUID(base::bodyString(body, "comment").value_or(""));
  if (id.empty()) return base::Fail(Errorf(400, "comment required"));
  p.store.Update(s.ID, [&](Session& r) {
    std::erase_if(r.ReviewComments,
                  [&](const ReviewComment& c) { return base::ToUpperASCII(c.ID) == id; });
  });
  return base::Json{{"ok", true}};
}

base::Result<base::Json> markViewed(Parts& p, const Session& s, const base::Json& body) {
  auto path = base::bodyString(body, "path");
  if (!path) return base::Fail(Errorf(400, "path required"));
  auto fingerprint = base::bodyString(body, "fingerprint");
  p.store.Update(s.ID, [&](Session& r) {
    if (fingerprint) {
      r.ReviewViewed[*path] = *fingerprint;
    } else {
      r.ReviewViewed.erase(*path);
    }
  });
  return base::Json{{"ok", true}};
}

base::Result<base::Json> sendComments(Parts& p, const Session& s, const base::Json&) {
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

base::Result<base::Json> reviewVerb(Parts& p, const Session& s, const base::Json& body) {
  const std::string op = base::bodyString(body, "op").value_or("");
  if (op == "add") return addComment(p, s, body);
  if (op == "remove") return removeComment(p, s, body);
  if (op == "viewed") return markViewed(p, s, body);
  if (op == "send") return sendComments(p, s, body);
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
