#include "worktrees/scripts.h"

namespace halvorn::worktrees {
namespace {

// _bg prints the last global or system value of a key and fails when there is none.
constexpr std::string_view kGlobalValueHead = "_bg() { git -C ";
constexpr std::string_view kGlobalValueTail =
    R"sh( config -z --show-scope --get-all "$1" 2>/dev/null | LC_ALL=C tr '\n\000' '\001\n' | LC_ALL=C awk 'NR % 2 == 1 { s = $0; next } s == "global" || s == "system" { v = $0; f = 1 } END { if (f) { gsub(/\001/, "\n", v); print v }; exit !f }'; }; )sh";

// _bk lists the program-naming keys set at repository or worktree scope.
constexpr std::string_view kLocalKeysHead = "_bk=$( { git -C ";
constexpr std::string_view kLocalKeysTail =
    R"sh( config --show-scope --name-only --get-regexp '^(filter\..*\.(clean|smudge|process)|merge\..*\.driver|gpg\.([^.]*\.)?program|gpg\.ssh\.defaultKeyCommand)$'; } 2>/dev/null | awk '{ s = $0; sub(/\t.*/, "", s); if (s == "local" || s == "worktree") { sub(/^[^\t]*\t/, ""); print } }'); )sh";

// Hooks and the file-system monitor off, then every listed key overridden: with its global or
// system value, else a harmless one.
constexpr std::string_view kOverrides =
    R"sh(export GIT_CONFIG_KEY_0=core.hooksPath GIT_CONFIG_VALUE_0=/dev/null GIT_CONFIG_KEY_1=core.fsmonitor GIT_CONFIG_VALUE_1=false; _bn=2; set -f; _bo=$IFS; IFS=$(printf '\n_'); IFS=${IFS%_}; for _bx in $_bk; do _bv=$(_bg "$_bx") || case "$_bx" in (filter.*.clean|filter.*.smudge) _bv=cat ;; (filter.*.process) _bv=; _bd=${_bx%.process}; _br=false; if [ -n "$( { _bg "$_bd.clean" || :; _bg "$_bd.smudge" || :; } )" ]; then _br=true; fi; export "GIT_CONFIG_KEY_$_bn=$_bd.required" "GIT_CONFIG_VALUE_$_bn=$_br"; _bn=$((_bn + 1)) ;; (*) _bv= ;; esac; export "GIT_CONFIG_KEY_$_bn=$_bx" "GIT_CONFIG_VALUE_$_bn=$_bv"; _bn=$((_bn + 1)); done; IFS=$_bo; set +f; export GIT_CONFIG_COUNT=$_bn; )sh";

// _bsl lists a folder's submodule entries; _bsp undoes git's C quoting of a path.
constexpr std::string_view kSubmoduleHelpers =
    R"sh(_bsl() { git -c core.quotePath=false -C "$1" ls-files --stage 2>/dev/null | awk -F'\t' '$1 ~ /^160000 /{print $2}'; }; _bsp() { case "$1" in (\"*) _p=$(printf '%s\n' "$1" | LC_ALL=C awk '{ s = substr($0, 2, length($0) - 2); o = ""; for (i = 1; i <= length(s); i++) { c = substr(s, i, 1); if (c != "\\") { o = o c; continue }; c = substr(s, ++i, 1); if (c ~ /[0-7]/) { o = o sprintf("%c", c * 64 + substr(s, i + 1, 1) * 8 + substr(s, i + 2, 1)); i += 2 } else if (c == "n") o = o "\n"; else if (c == "t") o = o "\t"; else if (c == "r") o = o "\r"; else if (c == "a") o = o "\007"; else if (c == "b") o = o "\b"; else if (c == "f") o = o "\f"; else if (c == "v") o = o "\v"; else o = o c }; printf "%s", o }'; printf x); _p=${_p%x} ;; (*) _p=$1 ;; esac; }; )sh";

// _bsd succeeds when a folder, or an initialised submodule at any depth below it, has changes
// or cannot be examined.
constexpr std::string_view kDirtyHead =
    R"sh(_bsd() { [ -n "$( ( cd "$1" || { echo '!!'; exit; }; )sh";
constexpr std::string_view kDirtyTail =
    R"sh(git status --porcelain --ignore-submodules=dirty || echo '!! (git status failed)' ) 2>/dev/null | head -c1)" ] && return 0; _bsl "$1" | { while IFS= read -r _s; do _bsp "$_s"; [ -e "$1/$_p/.git" ] && _bsd "$1/$_p" && exit 0; done; exit 1; }; }; )sh";

}  // namespace

std::string Neutraliser(std::string_view folder) {
  std::string s;
  s.append(kGlobalValueHead).append(folder).append(kGlobalValueTail);
  s.append(kLocalKeysHead).append(folder).append(kLocalKeysTail);
  s.append(kOverrides);
  return s;
}

std::string SubmoduleCheck(std::string_view worktree) {
  std::string s(kSubmoduleHelpers);
  s.append(kDirtyHead).append(Neutraliser(".")).append(kDirtyTail);
  s.append("_bsl ").append(worktree);
  s.append(R"sh( | while IFS= read -r _s; do _bsp "$_s"; _q=$_p; [ -e )sh").append(worktree);
  s.append(R"sh(/"$_q/.git" ] && _bsd )sh").append(worktree);
  s.append(R"sh(/"$_q" && printf ' M %s\n' "$_s"; done; )sh");
  return s;
}

std::string CheckoutOf(std::string_view branch, std::string_view folder) {
  std::string git = folder.empty() ? "git" : "git -C " + ShellQuote(folder);
  return git + " worktree list --porcelain | awk -v want=" +
         ShellQuote("branch refs/heads/" + std::string(branch)) +
         " '/^worktree /{w=substr($0,10)} $0==want{print w}'";
}

}  // namespace halvorn::worktrees
