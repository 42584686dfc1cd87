// worktrees-drive: the worktree operations on virtual paths, for end-to-end tests. Each result
// is followed by a line feed; remove prints nothing.
//   make FOLDER NAME [--init] [--from X] [--agent A]   {"path","branch","base","root"}, or
//                                                      {"status","message"} and exit 1
//   remove ROOT BRANCH
//   merge ROOT BRANCH TARGET WORKTREE [--squash]       the outcome
//   landed ROOT BRANCH TARGET [--squash]               true or false
//   probe WORKTREE [PARENT]                            "ahead behind changed|root|parent" or none
//   state FOLDER                                       the folder state as JSON
//   safe NAME                                          true or false
//   slug TEXT
//   quote TEXT                                         TEXT quoted for bash
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "worktrees/scripts.h"
#include "worktrees/worktrees.h"

namespace {

using namespace halvorn;

int usage() {
  std::fputs(
      "usage: worktrees-drive make FOLDER NAME [--init] [--from X] [--agent A] | remove ROOT "
      "BRANCH | merge ROOT BRANCH TARGET WORKTREE [--squash] | landed ROOT BRANCH TARGET "
      "[--squash] | probe WORKTREE [PARENT] | state FOLDER | safe NAME | slug TEXT | quote TEXT\n",
      stderr);
  return 2;
}

int print(const std::string& text, int code = 0) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return code;
}

std::string yesNo(bool b) { return b ? "true" : "false"; }

// The words after the positional ones: flags, and options with a value.
struct Options {
  bool init = false, squash = false;
  std::string from, agent;
};

std::optional<Options> parseOptions(const std::vector<std::string>& words, bool makeFlags) {
  Options o;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (makeFlags && w == "--init") {
      o.init = true;
    } else if (makeFlags && (w == "--from" || w == "--agent") && i + 1 < words.size()) {
      (w == "--from" ? o.from : o.agent) = words[++i];
    } else if (!makeFlags && w == "--squash") {
      o.squash = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

int make(const std::vector<std::string>& a) {
  auto o = parseOptions({a.begin() + 3, a.end()}, true);
  if (!o) return usage();
  auto made = worktrees::Make(a[1], a[2], o->init, o->from, o->agent);
  if (!made) {
    return print(base::WriteJSON(base::Json{{"status", made.error().Status},
                                            {"message", made.error().Message}}),
                 1);
  }
  return print(base::WriteJSON(base::Json{
      {"path", made->Path}, {"branch", made->Branch}, {"base", made->Base}, {"root", made->Root}}));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  const std::string& verb = a[0];
  size_t n = a.size();
  if (verb == "make" && n >= 3) return make(a);
  if (verb == "remove" && n == 3) {
    worktrees::Remove(a[1], a[2]);
    return 0;
  }
  if (verb == "merge" && n >= 5) {
    auto o = parseOptions({a.begin() + 5, a.end()}, false);
    if (!o) return usage();
    return print(std::string(
        worktrees::OutcomeText(worktrees::TryMerge(a[1], a[2], a[3], a[4], o->squash))));
  }
  if (verb == "landed" && n >= 4) {
    auto o = parseOptions({a.begin() + 4, a.end()}, false);
    if (!o) return usage();
    return print(yesNo(worktrees::Landed(a[1], a[2], a[3], o->squash)));
  }
  if (verb == "probe" && (n == 2 || n == 3)) {
    auto p = worktrees::ProbeBranch(a[1], n == 3 ? a[2] : "");
    if (!p) return print("none");
    return print(std::to_string(p->Ahead) + " " + std::to_string(p->Behind) + " " +
                 std::to_string(p->Changed) + "|" + p->Root + "|" + p->Parent);
  }
  if (verb == "state" && n == 2) {
    return print(base::WriteJSON(base::ToJson(worktrees::FolderState(a[1]))));
  }
  if (verb == "safe" && n == 2) return print(yesNo(worktrees::IsSafeBranchName(a[1])));
  if (verb == "slug" && n == 2) return print(worktrees::Slug(a[1]));
  if (verb == "quote" && n == 2) return print(worktrees::ShellQuote(a[1]));
  return usage();
}
