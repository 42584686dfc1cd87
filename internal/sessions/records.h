// The session records as sessions.json and the documents hold them, the engine's time stamps,
// its identifiers and its errors.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "base/timefmt.h"

namespace halvorn::sessions {

// A point in time, kept and written in whole UTC seconds.
using Time = base::SysTime;

// The current time in UTC, cut down to whole seconds: every time the engine stores.
Time Now();
// "2026-03-01T09:30:05Z"; the zero time point is "0001-01-01T00:00:00Z", as peers write it.
std::string FormatTime(Time t);
// That form, RFC 3339 with a fraction and a zone, or RFC 3339 with a zone; else "bad date %q".
base::Result<Time> ParseTime(std::string_view text);

// The JSON coding of a Time field.
struct TimeCoding {
  static std::string Name() { return "Time"; }
  static base::Json Write(Time v) { return FormatTime(v); }
  static base::Status Read(const base::Json& v, Time& out, const base::FieldAt& at);
};

// A fresh random version-4 UUID in upper case.
std::string NewUUID();
// The trimmed, upper-cased id when it has the 8-4-4-4-12 hexadecimal form; else "".
std::string ParseUUID(std::string_view text);

struct BranchInfo {
  int64_t Ahead = 0;
  int64_t Behind = 0;
  int64_t Changed = 0;
  Time CheckedAt{};
  friend bool operator==(const BranchInfo&, const BranchInfo&) = default;
};

struct BranchMerge {
  std::string Target;
  bool Squash = false;
  bool RemoveAfter = false;
  Time StartedAt{};
  std::string Phase;  // requested, merging, conflicts, merged or failed
  std::optional<std::string> Detail;
  std::optional<std::string> AskedBy;
  friend bool operator==(const BranchMerge&, const BranchMerge&) = default;
};

struct ReviewComment {
  std::string ID;
  std::string Text;
  std::optional<std::string> File;
  std::optional<int64_t> Line;
  Time CreatedAt{};
  std::optional<Time> SentAt;
  friend bool operator==(const ReviewComment&, const ReviewComment&) = default;
};

// One agent session; unset optional fields are left out of its JSON form.
struct Session {
  std::string ID;
  std::string ProfileID;
  std::string Tool;
  std::string Title;
  std::string Cwd;  // virtual path
  std::optional<std::string> CloneURL;
  std::optional<std::string> OpeningMessage;
  Time CreatedAt{};
  std::optional<int64_t> WindowIndex;
  std::optional<Time> LaunchingSince;
  std::optional<Time> EndedAt;
  std::optional<Time> LastSeenAt;
  std::optional<Time> AgentSeenAt;
  std::optional<bool> AgentAlive;
  std::optional<Time> ResumedAt;
  std::optional<bool> UserTitled;
  std::optional<std::string> LaunchDisplay;
  std::optional<Time> ArchivedAt;
  std::optional<Time> DeletedAt;
  std::optional<std::string> Nickname;
  std::optional<std::string> AgentTranscriptID;
  std::optional<std::string> ParentSessionID;
  std::optional<std::string> DelegationID;
  std::optional<std::string> WorktreeOf;
  std::optional<std::string> WorktreeBranch;
  std::optional<std::string> BranchParent;
  std::optional<std::string> BranchRoot;
  std::optional<sessions::BranchInfo> BranchInfo;
  std::optional<sessions::BranchMerge> BranchMerge;
  std::optional<bool> FolderMissing;
  std::vector<ReviewComment> ReviewComments;
  std::map<std::string, std::string> ReviewViewed;
  std::optional<std::string> TranscriptPath;
  friend bool operator==(const Session&, const Session&) = default;
};

constexpr auto describe(base::RecordOf<BranchInfo>) {
  using R = BranchInfo;
  return base::Record("BranchInfo", base::Field("ahead", &R::Ahead),
                      base::Field("behind", &R::Behind), base::Field("changed", &R::Changed),
                      base::Field<TimeCoding>("checkedAt", &R::CheckedAt));
}

constexpr auto describe(base::RecordOf<BranchMerge>) {
  using R = BranchMerge;
  return base::Record(
      "BranchMerge", base::Field("target", &R::Target), base::Field("squash", &R::Squash),
      base::Field("removeAfter", &R::RemoveAfter),
      base::Field<TimeCoding>("startedAt", &R::StartedAt), base::Field("phase", &R::Phase),
      base::Field("detail", &R::Detail), base::Field("askedBy", &R::AskedBy));
}

constexpr auto describe(base::RecordOf<ReviewComment>) {
  using R = ReviewComment;
  return base::Record("ReviewComment", base::Field("id", &R::ID), base::Field("text", &R::Text),
                      base::Field("file", &R::File), base::Field("line", &R::Line),
                      base::Field<TimeCoding>("createdAt", &R::CreatedAt),
                      base::Field<TimeCoding>("sentAt", &R::SentAt));
}

constexpr auto describe(base::RecordOf<Session>) {
  using R = Session;
  using T = TimeCoding;
  return base::Record(
      "Session", base::Field("id", &R::ID), base::Field("profileID", &R::ProfileID),
      base::Field("tool", &R::Tool), base::Field("title", &R::Title), base::Field("cwd", &R::Cwd),
      base::Field("cloneURL", &R::CloneURL), base::Field("openingMessage", &R::OpeningMessage),
      base::Field<T>("createdAt", &R::CreatedAt), base::Field("windowIndex", &R::WindowIndex),
      base::Field<T>("launchingSince", &R::LaunchingSince), base::Field<T>("endedAt", &R::EndedAt),
      base::Field<T>("lastSeenAt", &R::LastSeenAt), base::Field<T>("agentSeenAt", &R::AgentSeenAt),
      base::Field("agentAlive", &R::AgentAlive), base::Field<T>("resumedAt", &R::ResumedAt),
      base::Field("userTitled", &R::UserTitled), base::Field("launchDisplay", &R::LaunchDisplay),
      base::Field<T>("archivedAt", &R::ArchivedAt), base::Field<T>("deletedAt", &R::DeletedAt),
      base::Field("nickname", &R::Nickname),
      base::Field("agentTranscriptID", &R::AgentTranscriptID),
      base::Field("parentSessionID", &R::ParentSessionID),
      base::Field("delegationID", &R::DelegationID), base::Field("worktreeOf", &R::WorktreeOf),
      base::Field("worktreeBranch", &R::WorktreeBranch),
      base::Field("branchParent", &R::BranchParent), base::Field("branchRoot", &R::BranchRoot),
      base::Field("branchInfo", &R::BranchInfo), base::Field("branchMerge", &R::BranchMerge),
      base::Field("folderMissing", &R::FolderMissing),
      base::Field("reviewComments", &R::ReviewComments, base::OmitEmpty),
      base::Field("reviewViewed", &R::ReviewViewed, base::OmitEmpty),
      base::Field("transcriptPath", &R::TranscriptPath));
}

// The whole list as sessions.json holds it: indented by two spaces, [] when empty.
std::string EncodeSessions(const std::vector<Session>& list);
// A JSON array of records; the first bad record (a bad date is enough) fails the whole list.
base::Result<std::vector<Session>> DecodeSessions(std::string_view text);

// A failure the control API answers with its own status and {"error": Message}.
struct Error {
  int Status = 0;
  std::string Message;

  // As an error value whose text is Message alone.
  base::Error Err() const;
  // The engine error `e` is itself (not one wrapped inside another error).
  static std::optional<Error> From(const base::Error& e);
};

template <typename... Args>
base::Error Errorf(int status, fmt::format_string<Args...> format, Args&&... args) {
  return Error{status, fmt::format(format, std::forward<Args>(args)...)}.Err();
}

}  // namespace halvorn::sessions
