#include "base/strings.h"
#include "base/wholefile.h"
#include "paths/paths.h"
#include "worktrees/files.h"
#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

// Names tried for one slug: the bare slug, then "-2" to "-50".
constexpr int kMaxAttempts = 50;

Error fail(int status, std::string message) { return Error{status, std::move(message)}; }

std::string gitC(const std::string& q) { return "git -C " + q + " "; }

bool makeRepository(const std::string& q) {
  std::string identity(kFallbackIdentity);
  return RunGit(Neutraliser(q) + "cd " + q + " && git init -q && git add -A && (git commit -q -m " +
                "'Initial commit' || git " + identity +
                " commit -q --allow-empty -m 'Initial commit')")
      .has_value();
}

std::string baseOf(const std::string& q) {
  auto base = RunGit(gitC(q) + "rev-parse --abbrev-ref HEAD");
  std::string b = base ? *base : "HEAD";
  if (b == "HEAD") {
    if (auto shortID = RunGit(gitC(q) + "rev-parse --short HEAD")) b = *shortID;
  }
  return b;
}

std::string rootOf(const std::string& q, std::string_view folder) {
  if (auto list = RunGit(gitC(q) + "worktree list --porcelain")) {
    for (const std::string& line : base::Split(*list, "\n")) {
      if (line.starts_with("worktree ")) return Virt(line.substr(9));
    }
  }
  return std::string(folder);
}

bool startPointExists(const std::string& q, std::string_view from) {
  if (from.starts_with('-')) return false;
  return RunGit(gitC(q) + "rev-parse --verify --quiet " +
                ShellQuote(std::string(from) + "^{commit}"))
      .has_value();
}

void copyIncludes(std::string_view root, const std::string& worktree) {
  auto text = base::ReadWholeFile(Real(root) + "/.worktreeinclude");
  if (!text) return;
  for (const std::string& line : IncludeLines(*text)) {
    if (!ConfinedInclude(line)) continue;
    std::string src = std::string(root) + "/" + line, dst = worktree + "/" + line;
    std::string realDst = Real(dst);
    if (!exists(Real(src)) || exists(realDst)) continue;
    makeFolders(paths::Dir(realDst));
    (void)RunGit("cp -a " + BashPath(src) + " " + BashPath(dst));
  }
}

void registryAdd(const std::string& folder, std::string_view branch, std::string_view base,
                 std::string_view name, std::string_view agent) {
  appendPrivate(Real(folder) + "/.registry", RegistryLine(branch, base, name, agent));
}

}  // namespace

std::expected<Worktree, Error> Make(std::string_view folder, std::string_view name, bool init,
                                    std::string_view from, std::string_view agent) {
  std::string f(folder), q = BashPath(folder);
  auto top = RunGit(gitC(q) + "rev-parse --show-toplevel 2>/dev/null");
  if (!top || top->empty()) {
    if (!init) return std::unexpected(fail(400, f + " isn't a git repository"));
    if (!makeRepository(q)) {
      return std::unexpected(fail(500, "Couldn't make " + f + " a git repository"));
    }
  }
  if (!RunGit(gitC(q) + "rev-parse --verify -q HEAD")) {
    (void)RunGit(Neutraliser(q) + gitC(q) + "commit -q --allow-empty -m 'Initial commit' || git " +
                 std::string(kFallbackIdentity) + " -C " + q +
                 " commit -q --allow-empty -m 'Initial commit'");
  }
  std::string base = baseOf(q);
  std::string root = rootOf(q, folder);
  if (!from.empty()) {
    if (!startPointExists(q, from)) {
      return std::unexpected(
          fail(400, "No branch or commit “" + std::string(from) + "” to start from"));
    }
    base = from;
  }

  std::string slug = Slug(name);
  std::string w = WorktreesFolder(root);
  (void)paths::MakePrivateDir(paths::TandrelHome());
  makeFolders(Real(w));
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::string suffix = attempt == 1 ? "" : "-" + std::to_string(attempt);
    std::string branch = std::string(kSessionPrefix) + slug + suffix;
    std::string path = w + "/" + slug + suffix;
    if (RunGit(gitC(q) + "show-ref --verify --quiet " + ShellQuote("refs/heads/" + branch)) ||
        exists(Real(path))) {
      continue;
    }
    if (!RunGit(Neutraliser(q) + gitC(q) + "worktree add -q -b " + ShellQuote(branch) + " " +
                BashPath(path) + " " + ShellQuote(base) + " 2>&1")) {
      return std::unexpected(fail(500, "git couldn't create the worktree"));
    }
    copyIncludes(root, path);
    registryAdd(w, branch, base, name, agent);
    return Worktree{path, branch, base, root};
  }
  return std::unexpected(fail(500, "Too many worktrees named " + slug));
}

}  // namespace halvorn::worktrees
