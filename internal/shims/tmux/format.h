// The format language ("#{window_name}", "#{?pane_dead,x,y}", "#{s/a/b/:v}", "#{W:...}"), which
// reads its variables through a VariableLookup and knows nothing of where they come from.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/timefmt.h"
#include "shims/tmux/paneview.h"

namespace re2 {
class RE2;
}

namespace halvorn::shims {

class VariableLookup {
 public:
  virtual ~VariableLookup() = default;
  // The value of variable `name` in `scope`; null when it has none there.
  virtual std::optional<std::string> lookup(std::string_view name, FormatScope& scope) = 0;
  // The scopes "#{W:...}" walks: one for each visible window, with `scope`'s client.
  virtual std::vector<FormatScope> windowScopes(const FormatScope& scope) = 0;
  // The scopes "#{L:...}" walks: `scope` with each attached client.
  virtual std::vector<FormatScope> clientScopes(const FormatScope& scope) = 0;
  // The time "#{T:...}" formats.
  virtual base::SysTime now() = 0;
};

// The text of an expansion and whether it completed; an incomplete text is still printed.
struct Expansion {
  std::string text;
  bool ok = true;
};

struct Modifier {
  std::string name;  // one character, or two for the operators "==", "!=", "||", ...
  std::vector<std::string> args;
};

struct ModifierList {
  std::vector<Modifier> mods;
  std::string_view rest;  // the body after the list's ":", or the whole body
  bool present = false;
};

class FormatExpander {
 public:
  explicit FormatExpander(VariableLookup& vars);
  ~FormatExpander();
  FormatExpander(const FormatExpander&) = delete;
  FormatExpander& operator=(const FormatExpander&) = delete;

  // A top-level expansion's text.
  std::string expand(std::string_view format, FormatScope& scope);
  // Depth 0 starts a new top-level expansion and its budget.
  Expansion expand1(std::string_view format, FormatScope& scope, int depth);
  ModifierList buildModifiers(std::string_view body, FormatScope& scope, int depth);
  bool matchMod(std::string_view flags, std::string_view pattern, std::string_view subject);

 private:
  Expansion replace(std::string_view body, FormatScope& scope, int depth);
  Expansion loop(char kind, std::string_view format, FormatScope& scope, int depth);
  const re2::RE2* pattern(std::string_view text, bool caseless);
  // Counts `bytes` against the current top-level expansion; false once it is exhausted.
  bool charge(size_t bytes);
  bool exhausted() const;
  std::optional<std::string> substitute(const std::string& v, const Modifier& m);

  VariableLookup& vars_;
  std::map<std::pair<std::string, bool>, std::unique_ptr<re2::RE2>> patterns_;
  size_t spent_ = 0;  // of the current top-level expansion
};

// Text utilities of the format language.
// The index of the first wanted character outside nested "#{...}", or -1.
std::ptrdiff_t formatSkip(std::string_view text, std::string_view wanted);
// The parts before and after the first top-level ","; null when there is none.
std::optional<std::pair<std::string_view, std::string_view>> choose(std::string_view text);
// `#{e|op|...:l,r}`: null on failure.
std::optional<std::string> arith(const std::vector<std::string>& args, std::string_view left,
                                 std::string_view right);
std::string quoteShell(std::string_view s);

}  // namespace halvorn::shims
